# Cross-compiling for 64-bit Windows with mingw-w64. The "-posix" compilers are named on
# purpose: their C++ runtime has std::thread, std::mutex and std::jthread (the "-win32"
# ones do not).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VANTORIC_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VANTORIC_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTORIC_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTORIC_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${VANTORIC_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VANTORIC_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# The C and C++ runtimes and winpthreads are linked in: the programs need no DLL of the
# compiler beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Headers and libraries come from the cross environment (and the dependencies built for
# it), never from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VANTORIC_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
