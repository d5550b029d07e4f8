# Cross-building texpage for 64-bit Windows with mingw-w64 (the posix thread
# model, for std::thread), on Debian: tools/test.sh --windows uses it. The
# libraries come from the prefix TEXPAGE_WINDOWS_PREFIX names (built by
# tools/windows/deps.sh), the test programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)
set(TEXPAGE_WINDOWS_PREFIX "" CACHE PATH "Where the cross-built libraries are installed")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TEXPAGE_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
if(TEXPAGE_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${TEXPAGE_WINDOWS_PREFIX})
  set(ENV{PKG_CONFIG_LIBDIR} "${TEXPAGE_WINDOWS_PREFIX}/lib/pkgconfig:${TEXPAGE_WINDOWS_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only, the compiler's runtime linked in: the programs are
# single files that need no DLL beside them.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
find_program(TEXPAGE_WINE NAMES wine wine64)
if(TEXPAGE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TEXPAGE_WINE})
endif()
