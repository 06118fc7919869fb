// A program of a project that took the library in: prints what it was compiled with, which
// run.py compares with the project's configuration, and touches a store vector from both sides.
#include <iostream>

#include "tensor/tensor.hpp"

int main() {
    Vemo::Tensor<float> t({4}, 1.0f);
    // The library sets spare capacity aside (and, sanitized, marks it); the program's own
    // inline vector code then writes into it, which is reported unless both agree on the marks.
    t.reserve({8});
    t.data().push_back(2.0f);

#ifdef NDEBUG
    const bool ndebug = true;
#else
    const bool ndebug = false;
#endif
#ifdef __OPTIMIZE__
    const bool optimized = true;
#else
    const bool optimized = false;
#endif
#ifdef __SANITIZE_ADDRESS__
    const bool asan = true;
#else
    const bool asan = false;
#endif
#ifdef _GLIBCXX_SANITIZE_VECTOR
    const bool vectorMarks = true;
#else
    const bool vectorMarks = false;
#endif
    std::cout << "NDEBUG " << ndebug << " __OPTIMIZE__ " << optimized << " ASan " << asan
              << " vector marks " << vectorMarks << " store " << t.data().size() << '\n';
    return 0;
}
