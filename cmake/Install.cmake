# Install rules and the Debian package.
#
#   cmake --install BUILD [--prefix DIR]     (DESTDIR honoured)
#   cpack -G DEB  (what `make package` runs)
#
# Installed: the three programs in bin/, a man page for each in
# share/man/man1/, the README and the licence in share/doc/arvolen/.
include(GNUInstallDirs)

install(TARGETS arvolen arvolen-mkhost arvolen-keyed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/arvolen.1 doc/arvolen-mkhost.1 doc/arvolen-keyed.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME arvolen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Arvolen developers")
set(CPACK_PACKAGE_CONTACT "The Arvolen developers <arvolen@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Reorganises the file areas of a WildCat 4.1x host")
set(CPACK_PACKAGE_DESCRIPTION
    "Arvolen renumbers, moves, clears and deletes the file areas of a WildCat 4.1x \
bulletin-board host, rewriting every host file and keyed file database that \
numbers them while the host's other nodes keep them open.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
# The dependencies are what the installed programs link at run time, as
# dpkg-shlibdeps finds them: no compiler, no headers, no test libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
