// A program of a project that compiles its own targets with strict warnings and -Werror: every
// public header, and every inline member for every element type, must compile cleanly there.
// The calls are checked too, so the program also shows that each one links and runs.
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "tensor/tensor.hpp"

namespace {

int failures = 0;
int checks = 0;

void check(bool ok, const char *what) {
    ++checks;
    if (!ok) {
        ++failures;
        std::cout << "strict_program: FAILED: " << what << '\n';
    }
}

// The members defined in the headers are instantiated in the caller's code: reach each of them.
template <class T> void touchInlineMembers() {
    Vemo::Tensor<T> t(std::vector<size_t>{2, 2}, T());
    const Vemo::Tensor<T> &c = t;
    t({1, 1}) = c({0, 0});
    size_t n = 0;
    for (auto it = t.begin(); it != t.end(); ++it)
        ++n;
    for (auto it = c.begin(); it != c.end(); ++it)
        ++n;
    check(n == 8 && t.data().size() == c.data().size(), typeid(T).name());
}

} // namespace

int main() {
#define VEMO_TOUCH(T) touchInlineMembers<T>();
    VEMO_FOR_EACH_ELEMENT_TYPE(VEMO_TOUCH)
#undef VEMO_TOUCH

    // Construction, for several element types and each constructor.
    Vemo::Tensor<half_float::half> h({3, 2}, half_float::half(1.5f));
    Vemo::Tensor<bool> b(std::vector<size_t>{4}, true);
    using Pair = std::pair<unsigned char, unsigned char>;
    Vemo::Tensor<Pair> p({2}, Pair(1, 2));
    std::int32_t raw[] = {0, 1, 2, 3, 4, 5};
    Vemo::Tensor<std::int32_t> i({2, 3}, raw);
    Vemo::Tensor<unsigned short> u(std::vector<size_t>{2}, std::vector<unsigned short>{7, 8});
    Vemo::Tensor<float> empty;
    check(empty.empty() && empty.nbDims() == 0, "default construction");

    // Element access, through one subscript per extent; views share the store.
    h({2, 1}) = half_float::half(4.0f);
    const float corner = h({2, 1});
    check(corner == 4.0f, "half element (2, 1)");
    b({1}) = false;
    check(!b({1}) && b({0}), "bool elements");
    check(p({1}).second == 2, "pair element");
    check(i({1, 2}) == 5 && u({1}) == 8, "elements copied from a buffer and a vector");
    Vemo::Tensor<std::int32_t> view(i);
    view({0, 0}) = -1;
    check(i({0, 0}) == -1, "a copy shares the store");
    check(i[1]({0}) == 2 && i.rows(1, 1, -1).size() == 2, "slab and rows");

    // Shape changes and growth.
    i.reshape({3, 2});
    check(i.dimX() == 3 && i.dimY() == 2, "reshape");
    Vemo::Tensor<std::int32_t> line({1}, 9);
    line.push_back(10);
    line.append(std::vector<std::int32_t>{11, 12});
    check(line.size() == 4 && line({3}) == 12, "push_back and append");
    u.resize({3}, 1);
    check(u({2}) == 1, "resize with a value");

    // The stream record, written and read back.
    std::stringstream stream;
    i.save(stream);
    Vemo::Tensor<std::int32_t> loaded;
    loaded.load(stream);
    check(loaded == i && loaded.dims() == i.dims(), "save and load");

    // Reductions, of the whole store.
    check(i.sum() == 14.0 && i.sum(true) == 16.0, "sum");
    check(h.mean() == (5 * 1.5 + 4.0) / 6 && h.std() > 0.0, "mean and std of halves");
    check(b.sum() == 3.0, "sum of bools counts true elements");

    // Types, and conversion between them.
    const Vemo::BaseTensor &base = h;
    check(base.getType() == typeid(half_float::half), "getType");
    check(std::string(i.getTypeName()) == typeid(std::int32_t).name(), "getTypeName");
    Vemo::Tensor<double> widened = Vemo::tensor_cast<double>(h);
    check(widened({2, 1}) == 4.0, "tensor_cast");
    Vemo::Tensor<float> target({6}, 0.0f);
    target = static_cast<const Vemo::BaseTensor &>(i);
    check(target({5}) == 5.0f, "converting assignment");

    std::cout << checks - failures << " of " << checks << " checks passed\n";
    return failures == 0 ? 0 : 1;
}
