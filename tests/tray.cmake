# Extras of the shell tests: the Brotli encoder and GdkPixbuf for the
# configuration tests, and the notification-area icon tests, which need a
# session bus of their own (dbus-run-session).
if(TARGET shell_tests)
  target_link_libraries(shell_tests PRIVATE PkgConfig::BROTLIENC PkgConfig::GTK)
endif()

# Tests that talk over D-Bus, each run inside its own session bus.
file(GLOB QD_DESKTOP_BUS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/desktop/*_test.cpp)
if(QD_DESKTOP_BUS_TESTS)
  add_executable(desktop_bus_tests ${QD_DESKTOP_BUS_TESTS})
  target_include_directories(desktop_bus_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(desktop_bus_tests PRIVATE qd_shell GTest::gtest GTest::gtest_main)
  add_test(NAME desktop_bus_tests COMMAND dbus-run-session -- $<TARGET_FILE:desktop_bus_tests>)
  set_tests_properties(desktop_bus_tests PROPERTIES LABELS "dbus" TIMEOUT 180)
endif()

# The installed layout (program, desktop entry, icon set).
add_test(NAME install_layout
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DWORK_DIR=${PROJECT_BINARY_DIR}/install-check
          -DAPP_ID=${QD_IDENTIFIER} -P ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.cmake)
set_tests_properties(install_layout PROPERTIES LABELS "install")
