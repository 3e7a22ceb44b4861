# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix thread model,
# which std::thread and std::mutex need). Used by scripts/build-windows.sh for the
# programs and for the libraries it builds into TUNEWRIGHT_MINGW_DEPS.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER  ${_triple}-windres)

# Where the script installs libpng, libjpeg and GoogleTest; try_compile projects get it too.
if(NOT TUNEWRIGHT_MINGW_DEPS AND DEFINED ENV{TUNEWRIGHT_MINGW_DEPS})
    set(TUNEWRIGHT_MINGW_DEPS "$ENV{TUNEWRIGHT_MINGW_DEPS}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TUNEWRIGHT_MINGW_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${TUNEWRIGHT_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's JUCE is platform-neutral source plus the host's juceaide, which only
# generates code; it is found where Debian installs it, not in the MinGW root.
set(JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "Debian's JUCE CMake package")

# Tests run under Wine, in a prefix of the build's own (scripts/build-windows.sh
# gives it a virtual desktop) rather than one in the home folder.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all wine)
