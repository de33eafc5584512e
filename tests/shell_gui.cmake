# The web-view shell in a real window. Runs as one CTest test under a session
# bus of its own and Xvfb; label "gui", never part of the unit suite.
pkg_check_modules(QD_X11 REQUIRED IMPORTED_TARGET x11)
file(GLOB QD_SHELL_GUI_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gui/*_test.cpp)
add_executable(shell_gui_tests ${QD_SHELL_GUI_TESTS} ${CMAKE_CURRENT_SOURCE_DIR}/gui/x11_hints.cpp)
target_link_libraries(shell_gui_tests PRIVATE qd_shell PkgConfig::QD_X11 qd_test_support GTest::gtest GTest::gtest_main)
qd_session_test(shell_gui gui 600 $<TARGET_FILE:shell_gui_tests>)

# Single instance: a probe program over the shell, launched several times on
# one session bus.
add_executable(shell_instance_probe ${CMAKE_CURRENT_SOURCE_DIR}/gui/instance_probe.cpp)
target_link_libraries(shell_instance_probe PRIVATE qd_shell)
qd_session_test(shell_single_instance gui 600
                ${CMAKE_CURRENT_SOURCE_DIR}/gui/single_instance_test.sh $<TARGET_FILE:shell_instance_probe>)

# The program itself: first launch, later launches, no display.
qd_session_test(program_startup gui 600
                ${CMAKE_CURRENT_SOURCE_DIR}/gui/program_test.sh $<TARGET_FILE:quorin-divediziz>)
