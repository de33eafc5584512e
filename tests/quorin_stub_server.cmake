# The stand-in Quorin server as a program, for tests that run the real program
# as a separate process: build/quorin_stub_server RECORD_FILE.
add_executable(quorin_stub_server ${CMAKE_CURRENT_SOURCE_DIR}/tools/quorin_stub_server.cpp)
target_link_libraries(quorin_stub_server PRIVATE qd_test_support qd_platform)
set_target_properties(quorin_stub_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(platform_tests quorin_stub_server)
