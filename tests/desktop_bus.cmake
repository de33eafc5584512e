# The notification-area icon over D-Bus: one program, run inside a session bus
# of its own (dbus-run-session); label "dbus", never part of the unit suite.
file(GLOB QD_DESKTOP_BUS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/desktop/*_test.cpp)
add_executable(desktop_bus_tests ${QD_DESKTOP_BUS_TESTS})
target_link_libraries(desktop_bus_tests PRIVATE qd_shell qd_test_support GTest::gtest GTest::gtest_main)
add_test(NAME desktop_bus_tests COMMAND dbus-run-session -- $<TARGET_FILE:desktop_bus_tests>)
set_tests_properties(desktop_bus_tests PROPERTIES LABELS "dbus" TIMEOUT 180)
