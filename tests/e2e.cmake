# End-to-end tests: the real program as a separate process, and the page in
# the real window with the compiled-in configuration. Each runs under a
# session bus and a virtual display (e2e/with_display.sh) of its own; label
# "e2e", never part of the unit suite.
# Screenshots are kept in build/artifacts/.
pkg_check_modules(QD_E2E_X11 REQUIRED IMPORTED_TARGET x11)

add_executable(e2e_program_tests ${CMAKE_CURRENT_SOURCE_DIR}/e2e/program_test.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/x11_windows.cpp)
target_link_libraries(e2e_program_tests PRIVATE qd_engine qd_desktop PkgConfig::QD_E2E_X11
                      qd_test_support GTest::gtest GTest::gtest_main)
target_compile_definitions(e2e_program_tests PRIVATE
  QD_PROGRAM="$<TARGET_FILE:quorin-divediziz>" QD_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(e2e_program_tests quorin-divediziz)
qd_session_test(e2e_program e2e 900 $<TARGET_FILE:e2e_program_tests>)

add_executable(e2e_page_tests ${CMAKE_CURRENT_SOURCE_DIR}/e2e/page_window_test.cpp)
target_link_libraries(e2e_page_tests PRIVATE qd_shell qd_test_support GTest::gtest GTest::gtest_main)
qd_session_test(e2e_page e2e 900 $<TARGET_FILE:e2e_page_tests>)

# The close request as a program, for the scripts under bench/ that drive the
# real program: build/close_request TITLE.
add_executable(close_request ${CMAKE_CURRENT_SOURCE_DIR}/tools/close_request.cpp
                             ${CMAKE_CURRENT_SOURCE_DIR}/e2e/x11_windows.cpp)
target_include_directories(close_request PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
target_link_libraries(close_request PRIVATE PkgConfig::QD_E2E_X11)
set_target_properties(close_request PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
