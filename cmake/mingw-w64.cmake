# Cross-compiling thwack for 64-bit Windows on Debian with mingw-w64
# (g++-mingw-w64-x86-64). scripts/windows-deps builds the libraries it finds here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(THWACK_MINGW x86_64-w64-mingw32)
# The posix-threads variant of the compiler: the win32-threads one has no std::thread or
# std::mutex with GCC 12.
set(CMAKE_C_COMPILER ${THWACK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${THWACK_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${THWACK_MINGW}-windres)

# One self-contained executable: without -static it needs three of the compiler's DLLs
# beside it, and under Wine it then fails without a word.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Where scripts/windows-deps installs the cross-built libmpg123 and GoogleTest.
if(NOT DEFINED THWACK_WINDOWS_DEPS)
    get_filename_component(THWACK_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build-windows-deps/prefix"
                           ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${THWACK_MINGW} ${THWACK_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the Windows libraries only, and with the static link line
# (libmpg123 needs shlwapi when linked statically).
set(ENV{PKG_CONFIG_LIBDIR} "${THWACK_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# Test executables run under Wine, in the build's own Wine prefix (see scripts/with-wine),
# through scripts/wine-test, which runs a test again only for a failure that is Wine's by
# its own evidence. Wine's error channel stays on, so that such a failure carries Wine's
# own account.
if(NOT DEFINED THWACK_WINEPREFIX)
    set(THWACK_WINEPREFIX "${CMAKE_BINARY_DIR}/wine")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${THWACK_WINEPREFIX} WINEDEBUG=-all,err+all
    "WINEDLLOVERRIDES=mscoree,mshtml=" ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-test)
