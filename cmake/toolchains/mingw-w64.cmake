# Cross-build for 64-bit Windows with Debian's mingw-w64 (POSIX threads), against the sysroot that
# scripts/install-deps-windows.sh builds (QUILLMERE_WINDOWS_SYSROOT: libsodium, Brotli,
# GoogleTest, nlohmann-json). Programs link their runtime statically, so that they run from any
# folder; tests run under Wine (the emulator below).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT QUILLMERE_WINDOWS_SYSROOT)
  set(QUILLMERE_WINDOWS_SYSROOT "$ENV{QUILLMERE_WINDOWS_SYSROOT}")
endif()
if(NOT QUILLMERE_WINDOWS_SYSROOT)
  message(FATAL_ERROR "QUILLMERE_WINDOWS_SYSROOT is not set (scripts/install-deps-windows.sh)")
endif()
# Try-compile projects see the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLMERE_WINDOWS_SYSROOT)

set(CMAKE_FIND_ROOT_PATH "${QUILLMERE_WINDOWS_SYSROOT}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${QUILLMERE_WINDOWS_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Unicode Win32 calls, Windows 10 APIs; static runtime (libgcc, libstdc++, winpthread).
add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(QUILLMERE_WINE wine64 PATHS /usr/lib/wine /usr/bin NO_CMAKE_FIND_ROOT_PATH)
if(QUILLMERE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QUILLMERE_WINE}")
endif()
