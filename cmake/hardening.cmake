# The protections Debian's dpkg-buildflags gives its packages, for the default build and so
# for the Debian package: position-independent executables, stack protection, fortified libc
# calls (they need optimisation, which every build type but Debug has), format strings that
# cannot be attacker-controlled, and relocations made read-only and bound before main runs. The
# sanitizer and fuzz builds turn THWACK_HARDEN off: they bring checks of their own. Windows
# executables get ASLR, high-entropy addresses and NX from the linker's defaults.
if(NOT THWACK_HARDEN OR WIN32)
    return()
endif()

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Newer Debian releases add these two where the compiler and the processor have them. The
# control-flow mark only reaches the program once the C library's start files carry it too.
include(CheckCXXCompilerFlag)
foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "THWACK_HAS${flag}" has_flag)
    check_cxx_compiler_flag(${flag} ${has_flag})
    if(${has_flag})
        add_compile_options(${flag})
    endif()
endforeach()
# Undefined first: a compiler that already defines it would warn about the redefinition.
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(LINKER:-z,relro LINKER:-z,now)
