# The Debian package of this build: made with CPack, then checked by lintian,
# desktop-file-validate and dpkg-deb (tests/install/check_package.sh).
add_test(NAME debian_package
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check_package.sh ${PROJECT_BINARY_DIR}
          ${PROJECT_BINARY_DIR}/package-check)
set_tests_properties(debian_package PROPERTIES LABELS "install" TIMEOUT 300)
