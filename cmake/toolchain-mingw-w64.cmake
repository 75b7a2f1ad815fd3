# Cross-build for 64-bit Windows with mingw-w64 (Debian's g++-mingw-w64-x86-64-posix).
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake
# The POSIX-threads variant of the compiler, because the code uses std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TALUS_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TALUS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALUS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${TALUS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${TALUS_MINGW_TRIPLE}-windres)

# Libraries and headers come from the target's own root only, so that no Linux
# header or library can slip into a Windows binary; programs run on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TALUS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/${TALUS_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Self-contained executables: the C++ runtime, libgcc and winpthread linked
# in, so that a test .exe runs under wine without any DLL copied beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest runs the cross-built tests through wine (the caller sets WINEPREFIX).
find_program(TALUS_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TALUS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TALUS_WINE})
endif()
