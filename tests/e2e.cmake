# End-to-end tests: the real program as a separate process, and the page in
# the real window with the compiled-in configuration. Each runs under a
# session bus of its own and Xvfb; label "e2e", never part of the unit suite.
# Screenshots are kept in build/artifacts/.
pkg_check_modules(QD_E2E_X11 REQUIRED IMPORTED_TARGET x11)

add_executable(e2e_program_tests ${CMAKE_CURRENT_SOURCE_DIR}/e2e/program_test.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/x11_windows.cpp)
target_link_libraries(e2e_program_tests PRIVATE qd_engine qd_desktop PkgConfig::QD_E2E_X11
                      qd_test_support GTest::gtest GTest::gtest_main)
target_compile_definitions(e2e_program_tests PRIVATE
  QD_PROGRAM="$<TARGET_FILE:quorin-divediziz>" QD_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(e2e_program_tests quorin-divediziz)
add_test(NAME e2e_program
         COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24"
                 $<TARGET_FILE:e2e_program_tests>)
set_tests_properties(e2e_program PROPERTIES LABELS e2e TIMEOUT 900)

add_executable(e2e_page_tests ${CMAKE_CURRENT_SOURCE_DIR}/e2e/page_window_test.cpp)
target_link_libraries(e2e_page_tests PRIVATE qd_shell qd_test_support GTest::gtest GTest::gtest_main)
add_test(NAME e2e_page
         COMMAND dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24"
                 $<TARGET_FILE:e2e_page_tests>)
set_tests_properties(e2e_page PROPERTIES LABELS e2e TIMEOUT 600)
