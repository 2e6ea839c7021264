#pragma once

// What the fuzz targets use to report a broken property: the message on standard error,
// then an abort, which libFuzzer records as a crash with the input that caused it.

#include <cstdio>
#include <cstdlib>

namespace vl::fuzz {

inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz property broken: %s\n", what);
        std::abort();
    }
}

}  // namespace vl::fuzz
