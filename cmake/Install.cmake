# Install rules and the Debian package.
#
#   cmake --install BUILD [--prefix DIR]     (DESTDIR honoured)
#   cpack -G DEB  (what `make package` runs)
#
# Installed: the three programs in bin/, a man page for each in
# share/man/man1/ (gzipped), the README, the licence, the copyright file
# and the changelog in share/doc/arvolen/, and
# bash completion for each in share/bash-completion/completions/.
include(GNUInstallDirs)

install(TARGETS arvolen arvolen-mkhost arvolen-keyed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The man pages and the changelog are installed compressed, as Debian's
# policy wants them (gzip -n: no name or time stamp, so that two builds
# give the same bytes).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed)
foreach(doc arvolen.1 arvolen-mkhost.1 arvolen-keyed.1 changelog)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/doc/${doc}.gz)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/doc
                     COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/doc/${doc} > ${out}
                     DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/${doc} VERBATIM)
  list(APPEND compressed ${out})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})
# Whatever builds the program builds them too (the install tests among it).
add_dependencies(arvolen compressed_docs)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/arvolen.1.gz ${CMAKE_CURRENT_BINARY_DIR}/doc/arvolen-mkhost.1.gz
              ${CMAKE_CURRENT_BINARY_DIR}/doc/arvolen-keyed.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE doc/copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES doc/completion/arvolen doc/completion/arvolen-mkhost doc/completion/arvolen-keyed
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(CPACK_PACKAGE_NAME arvolen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Arvolen developers")
# Who answers for the package: a packager sets their own name and address
# (cmake -DARVOLEN_PACKAGE_MAINTAINER="Name <address>").
set(ARVOLEN_PACKAGE_MAINTAINER "Arvolen Packager <packager@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${ARVOLEN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ARVOLEN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Reorganises the file areas of a WildCat 4.1x host")
# Lines of at most 80 columns, as the control file wants them.
set(CPACK_PACKAGE_DESCRIPTION
    "Arvolen renumbers, moves, clears and deletes the file areas of a WildCat 4.1x
bulletin-board host, rewriting every host file and keyed file database that
numbers them while the host's other nodes keep them open. A full-screen list
for the terminal, plan files for scripts, and a check of the whole host.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
# The programs go into the package stripped; the build keeps its symbols.
set(CPACK_STRIP_FILES ON)
# The dependencies are what the installed programs link at run time, as
# dpkg-shlibdeps finds them: no compiler, no headers, no test libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
