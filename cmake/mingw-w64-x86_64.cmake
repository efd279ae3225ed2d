# Cross-builds the Windows programs with Debian's mingw-w64 (posix threads):
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KT52_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KT52_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KT52_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KT52_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KT52_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthread linked in: nothing to ship but the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
