# Installation and the Debian package: the program, its desktop entry (which
# declares the pairing-link scheme, so links open the program) and the icon
# set in the hicolor theme. Identity and package data come from config/app.json.
include(GNUInstallDirs)

file(READ ${PROJECT_SOURCE_DIR}/config/app.json QD_APP_JSON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/config/app.json)
string(JSON QD_PRODUCT_NAME GET "${QD_APP_JSON}" productName)
string(JSON QD_IDENTIFIER GET "${QD_APP_JSON}" identifier)
string(JSON QD_DESCRIPTION GET "${QD_APP_JSON}" description)
string(JSON QD_APP_VERSION GET "${QD_APP_JSON}" version)
string(JSON QD_SHORT_NAME GET "${QD_APP_JSON}" shortName)
string(JSON QD_LINK_SCHEME GET "${QD_APP_JSON}" plugins deep-link desktop schemes 0)
string(JSON QD_MAINTAINER GET "${QD_APP_JSON}" bundle debian maintainer)
string(JSON QD_SECTION GET "${QD_APP_JSON}" bundle debian section)

configure_file(${PROJECT_SOURCE_DIR}/config/quorin-divediziz.desktop.in
               ${CMAKE_BINARY_DIR}/generated/${QD_IDENTIFIER}.desktop @ONLY)

# A target's rule lets an install with stripping (cmake --install --strip, the
# package) strip the program.
install(TARGETS quorin-divediziz RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/generated/${QD_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 256)
  install(FILES ${CMAKE_BINARY_DIR}/generated/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${QD_IDENTIFIER}.png)
endforeach()

# Debian's documentation of the package: its copyright file, its changelog
# (compressed as Debian wants it: gzip -9n, no name or time stamp) and the
# reasons for the lintian warnings it accepts.
set(QD_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)
set(QD_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${QD_SHORT_NAME})
find_program(QD_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/changelog.gz
  COMMAND ${QD_GZIP} -9n -c ${QD_DEBIAN_DIR}/changelog > ${CMAKE_BINARY_DIR}/generated/changelog.gz
  DEPENDS ${QD_DEBIAN_DIR}/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(qd_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/generated/changelog.gz)
install(FILES ${QD_DEBIAN_DIR}/copyright ${CMAKE_BINARY_DIR}/generated/changelog.gz
        DESTINATION ${QD_PACKAGE_DOC_DIR})
install(FILES ${QD_DEBIAN_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${QD_SHORT_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QD_SHORT_NAME})
# The program's version; cmake/debian/changelog needs an entry for it on top.
set(CPACK_PACKAGE_VERSION ${QD_APP_VERSION})
set(CPACK_PACKAGE_VENDOR "Velkan")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${QD_DESCRIPTION})
# Read here: CPack would escape a description file's quotes as XML.
file(READ ${QD_DEBIAN_DIR}/description CPACK_PACKAGE_DESCRIPTION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QD_DEBIAN_DIR}/description)
set(CPACK_PACKAGE_CONTACT ${QD_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QD_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION ${QD_SECTION})
# The run-time libraries, as dpkg-shlibdeps finds them from the program's links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
