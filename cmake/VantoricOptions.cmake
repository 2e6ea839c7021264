# Options shared by every target of the project.
add_library(vantoric_options INTERFACE)
target_compile_options(vantoric_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wdouble-promotion -Wformat=2
  # Source locations in crash reports name files relative to the source tree.
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
if(WIN32)
  # mingw-w64's GCC 12 reports false overlaps inside libstdc++'s string concatenation at -O2
  # (GCC bug 105329).
  target_compile_options(vantoric_options INTERFACE -Wno-restrict)
endif()
# The hardening Debian builds its packages with: stack protection, checked buffer functions
# (in optimised builds without sanitizers, where they work and are not redundant) and
# relocations made read-only once bound at start. Windows programs get the same stack and
# buffer checks, and an address space laid out at random with data that cannot run.
target_compile_options(vantoric_options INTERFACE -fstack-protector-strong)
if(NOT VANTORIC_SANITIZE)
  target_compile_options(vantoric_options INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
endif()
if(WIN32)
  # mingw-w64 keeps the stack checks in libssp, linked (statically) when the link names them.
  target_link_options(vantoric_options INTERFACE -fstack-protector-strong
    -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
else()
  target_link_options(vantoric_options INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()
if(VANTORIC_WERROR)
  target_compile_options(vantoric_options INTERFACE -Werror)
endif()
if(VANTORIC_SANITIZE)
  target_compile_options(vantoric_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vantoric_options INTERFACE -fsanitize=address,undefined)
endif()
if(VANTORIC_FUZZ)
  # Coverage for libFuzzer in every library; the fuzz targets link the fuzzer itself.
  target_compile_options(vantoric_options INTERFACE -fsanitize=fuzzer-no-link)
  target_link_options(vantoric_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
target_include_directories(vantoric_options INTERFACE
  ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(vantoric_options INTERFACE Threads::Threads)

# Warnings of third-party headers (GoogleTest, Google Benchmark) are theirs, not ours.
add_library(vantoric_test_options INTERFACE)
target_link_libraries(vantoric_test_options INTERFACE vantoric_options)
target_compile_options(vantoric_test_options INTERFACE -Wno-old-style-cast)
