// A first look at Vemo from C++: build tensors, read and write elements, share stores.
#include <iostream>

#include "tensor/tensor.hpp"

int main() {
    // Extents {3, 2}: the first extent varies fastest; 6 elements, all 1.5.
    Vemo::Tensor<float> t({3, 2}, 1.5f);
    t({2, 1}) = 4.0f; // element (2, 1), store position 2 + 3 * 1 = 5

    // A copy shares the store: writes through one are seen by the other.
    Vemo::Tensor<float> view(t);
    view({0, 0}) = -1.0f;

    std::cout << "extents:";
    for (size_t d : t.dims())
        std::cout << ' ' << d;
    std::cout << "\nsize: " << t.size() << "\nelements in store order:";
    for (float x : t)
        std::cout << ' ' << x;
    std::cout << " (-1 written through the view at (0, 0), 4 at (2, 1))\n";

    // Elements from a buffer of your own: copied, the buffer is not kept.
    int raw[] = {0, 1, 2, 3, 4, 5};
    Vemo::Tensor<int> fromBuffer({2, 3}, raw);
    std::cout << "element (1, 2) of the int tensor: " << fromBuffer({1, 2}) << '\n';
    // getTypeName() would print the compiler's code for the type ("i"); compare getType() instead.
    std::cout << "element type is int: " << std::boolalpha << (fromBuffer.getType() == typeid(int))
              << '\n';
    return 0;
}
