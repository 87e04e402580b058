# Cross-compiling Pelloria as a 32-bit Windows program on Debian: the MinGW-w64 compilers of
# the posix thread model (g++-mingw-w64-i686-posix, so that std::thread works) and zlib for
# MinGW (libz-mingw-w64-dev).
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=tools/i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(PELLORIA_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PELLORIA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELLORIA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PELLORIA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PELLORIA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib statically, like the C++ run time: the program runs on a bare Windows from its zip.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
