# What `make install` puts where, and the packages CPack makes from it:
#   Linux    bin/thwack, share/man/man6/thwack.6.gz, share/doc/thwack/{README.md,copyright,
#            changelog.gz}; `make package` wraps them as thwack_<version>_<arch>.deb.
#   Windows  thwack.exe, README.txt, LICENSE.txt, THIRD-PARTY.txt and licenses/ at the top
#            of the zip thwack-<version>-windows-x86_64.zip (`make package-windows`).
# Only the program and its documents are installed: no test, benchmark or fuzz target.

set(THWACK_PACKAGE_MAINTAINER "thwack developers <thwack@example.org>"
    CACHE STRING "The Maintainer of the Debian package: name <address>")

set(CPACK_PACKAGE_NAME thwack)
set(CPACK_PACKAGE_VENDOR "thwack developers")
set(CPACK_PACKAGE_CONTACT "${THWACK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "finger drumming pad for the terminal")
# The long description as Debian shows it: lines of at most 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "The number keys 1 to 8 each play a short percussion clip and flash a big\n"
    "block digit in the middle of the terminal; Backspace plays a miss. Hits in\n"
    "quick succession build a combo whose colour moves from light blue towards\n"
    "pink. The clips are compiled into the program and decoded at start-up, and\n"
    "the sound goes to the system's default output.")
# The default build keeps its debug information; the packages do not.
set(CPACK_STRIP_FILES ON)
# Directories made while staging keep 0755 whatever the umask; Debian's tools insist.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
    # One folder of the zip holds the program and its documents, with names Windows opens.
    install(TARGETS thwack RUNTIME DESTINATION .)
    install(FILES README.md DESTINATION . RENAME README.txt)
    install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
    install(FILES THIRD-PARTY.md DESTINATION . RENAME THIRD-PARTY.txt)
    # The licence texts of what the static exe carries: libmpg123 from the source that
    # scripts/windows-deps built, the mingw-w64 runtime and GCC's runtime libraries from the
    # cross compiler's Debian packages. A native build elsewhere has none of them here.
    file(GLOB mpg123_copying "${PROJECT_SOURCE_DIR}/build-windows-deps/src/mpg123-*/COPYING")
    set(runtime_copyright /usr/share/doc/mingw-w64-common/copyright)
    set(gcc_copyright /usr/share/doc/gcc-mingw-w64-base/copyright)
    if(mpg123_copying AND EXISTS ${runtime_copyright} AND EXISTS ${gcc_copyright})
        list(GET mpg123_copying 0 mpg123_copying)
        install(FILES "${mpg123_copying}" DESTINATION licenses
                RENAME "libmpg123-${MPG123_VERSION}-COPYING.txt")
        install(FILES ${runtime_copyright} DESTINATION licenses RENAME mingw-w64-runtime.txt)
        install(FILES ${gcc_copyright} DESTINATION licenses RENAME gcc-runtime-libraries.txt)
    else()
        message(WARNING "The third-party licence texts were not found (scripts/windows-deps "
                        "and Debian's mingw-w64 packages provide them): the zip leaves them out")
    endif()

    string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
    string(REPLACE amd64 x86_64 processor "${processor}")
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "thwack-${PROJECT_VERSION}-windows-${processor}")
else()
    install(TARGETS thwack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # A stripped install (the package's, or `cmake --install --strip`) also drops .comment,
    # the compilers' version strings, as Debian strips its own packages' programs.
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/thwack\"
                COMMAND_ERROR_IS_FATAL ANY)
        endif()")
    install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

    # Debian wants the manual page and the changelog compressed with gzip -9n (no name or
    # time stamp inside, so the bytes do not change from one build to the next).
    find_program(THWACK_GZIP gzip REQUIRED)
    set(generated_doc ${CMAKE_BINARY_DIR}/doc)
    file(STRINGS ${PROJECT_SOURCE_DIR}/doc/debian/changelog changelog_head LIMIT_COUNT 1)
    if(NOT changelog_head MATCHES "^thwack \\(${PROJECT_VERSION}\\) ")
        message(FATAL_ERROR "doc/debian/changelog must begin with the entry for ${PROJECT_VERSION}")
    endif()
    foreach(document thwack.6 debian/changelog)
        get_filename_component(name ${document} NAME)
        add_custom_command(
            OUTPUT ${generated_doc}/${name}.gz
            COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/${document} ${generated_doc}/${name}
            COMMAND ${THWACK_GZIP} -9nf ${generated_doc}/${name}
            DEPENDS ${PROJECT_SOURCE_DIR}/doc/${document}
            COMMENT "Compressing doc/${document}"
            VERBATIM)
        list(APPEND compressed ${generated_doc}/${name}.gz)
    endforeach()
    add_custom_target(thwack_doc ALL DEPENDS ${compressed})
    install(FILES ${generated_doc}/thwack.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
    install(FILES ${generated_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

    # The copyright file in Debian's machine-readable format, around the permission text of
    # LICENSE: each line indented by one space, an empty line written as " .".
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
    string(FIND "${license_text}" "Permission is hereby granted" permission_at)
    string(SUBSTRING "${license_text}" ${permission_at} -1 license_text)
    string(STRIP "${license_text}" license_text)
    string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
    string(REPLACE "\n" "\n " THWACK_LICENSE_TEXT " ${license_text}")
    configure_file(${PROJECT_SOURCE_DIR}/doc/debian/copyright.in ${generated_doc}/copyright @ONLY)
    install(FILES ${generated_doc}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION sound)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # CPack asks dpkg, which names this machine's architecture; a cross build's package is
    # for the target's (arm64 for aarch64-linux-gnu).
    if(CMAKE_CROSSCOMPILING)
        execute_process(COMMAND dpkg-architecture -t${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                        OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
    endif()
    # Depends from the shared libraries the binary links (libmpg123 among them); libpipewire,
    # libpulse and libasound are opened at run time, so they and a server to talk to are only
    # recommended.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
        "libpipewire-0.3-0, libpulse0, pulseaudio | pipewire-pulse, libasound2")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
