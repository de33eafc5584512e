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

# The program target is defined after this file is read; the generator
# expression finds its file when the build is generated.
install(PROGRAMS $<TARGET_FILE:quorin-divediziz> DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/generated/${QD_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 256)
  install(FILES ${CMAKE_BINARY_DIR}/generated/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${QD_IDENTIFIER}.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QD_SHORT_NAME})
set(CPACK_PACKAGE_VERSION ${QD_APP_VERSION})
set(CPACK_PACKAGE_VENDOR "Velkan")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${QD_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT ${QD_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QD_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION ${QD_SECTION})
# Debian 12 run-time libraries of the program.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libgtk-3-0 (>= 3.24), libwebkit2gtk-4.1-0 (>= 2.40), libglib2.0-0 (>= 2.74), libbrotli1, libssl3, libcurl4, libsecret-1-0, libidn2-0, libstdc++6 (>= 12), libc6 (>= 2.36)")
include(CPack)
