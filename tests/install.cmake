# Installation, label "install": the installed layout (program, desktop entry,
# icon set), and the Debian package of this build, made with CPack and then
# checked by lintian, desktop-file-validate and dpkg-deb
# (tests/install/check_package.sh).
add_test(NAME install_layout
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DWORK_DIR=${PROJECT_BINARY_DIR}/install-check
          -DAPP_ID=${QD_IDENTIFIER} -P ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.cmake)
set_tests_properties(install_layout PROPERTIES LABELS "install")

add_test(NAME debian_package
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_package.sh ${PROJECT_BINARY_DIR}
          ${PROJECT_BINARY_DIR}/package-check)
set_tests_properties(debian_package PROPERTIES LABELS "install" TIMEOUT 300)
