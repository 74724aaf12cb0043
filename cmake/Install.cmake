# What `cmake --install` puts where (the program, its launcher entry, its icons in the hicolor
# theme, its AppStream metadata) and the Debian package that CPack builds from it.
include(GNUInstallDirs)

# The day the version in project() was released; the AppStream metadata names both.
set(DORVANE_RELEASE_DATE 2026-12-16)

set(DORVANE_DIST ${PROJECT_SOURCE_DIR}/dist)
configure_file(${DORVANE_DIST}/${DORVANE_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/generated/${DORVANE_APP_ID}.metainfo.xml @ONLY)

install(TARGETS dorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${DORVANE_DIST}/${DORVANE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_BINARY_DIR}/generated/${DORVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Icons drawn by tools/make_icon.py.
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${DORVANE_DIST}/icons/dorvane-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${DORVANE_APP_ID}.png)
endforeach()
install(FILES ${DORVANE_DIST}/icons/dorvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${DORVANE_APP_ID}.svg)

# The manual page and the Debian changelog, compressed as Debian wants them: gzip -9n (no name or
# time stamp inside, so the same file gives the same bytes).
find_program(DORVANE_GZIP gzip REQUIRED)
set(DORVANE_GZIPPED)
foreach(plain dorvane.1 changelog)
  set(copy ${PROJECT_BINARY_DIR}/generated/${plain})
  add_custom_command(OUTPUT ${copy}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${DORVANE_DIST}/${plain} ${copy}
                     COMMAND ${DORVANE_GZIP} -9nf ${copy}
                     DEPENDS ${DORVANE_DIST}/${plain}
                     COMMENT "Compressing ${plain}"
                     VERBATIM)
  list(APPEND DORVANE_GZIPPED ${copy}.gz)
endforeach()
add_custom_target(dorvane_compressed_docs ALL DEPENDS ${DORVANE_GZIPPED})
install(FILES ${PROJECT_BINARY_DIR}/generated/dorvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The package's own documents: its copyright (machine-readable), its changelog, and the user guide
# and settings reference the manual page points to, with the guide's pictures beside them.
set(DORVANE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/dorvane)
install(FILES ${DORVANE_DIST}/copyright ${PROJECT_BINARY_DIR}/generated/changelog.gz
              ${PROJECT_SOURCE_DIR}/docs/user-guide.md ${PROJECT_SOURCE_DIR}/docs/settings.md
        DESTINATION ${DORVANE_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/images/ DESTINATION ${DORVANE_DOCDIR}/images
        FILES_MATCHING PATTERN "*.png")

# The Debian package: dorvane_<version>_<arch>.deb, installed under /usr.
set(CPACK_PACKAGE_NAME dorvane)
set(CPACK_PACKAGE_VENDOR Zelkora)
set(CPACK_PACKAGE_CONTACT "Zelkora <dorvane@zelkora.example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find your friends' current Internet address and call them")
# Lines of at most 80 characters, as Debian's package checker wants them; an empty line is a
# paragraph break.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Dorvane lets a group of friends find each other's current Internet address"
  "without a central server, and call one another through the peer-to-peer voice"
  "program Rozezizud."
  ""
  "Each user publishes a one-line presence record (public address, Rozezizud port"
  "and nickname) to his own web space by FTP, FTPS or SFTP; the server's"
  "certificate or host key is checked before the password is sent. Dorvane reads"
  "the friends' records over HTTP every few seconds, shows who is online, offline"
  "or no longer publishing, tells when a friend comes online, and calls a friend"
  "by starting Rozezizud with the friend's address.")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies: the packages of the libraries the binary links, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
