# The URL parser against the web-platform-tests URL data, kept in the tree in
# tests/data/url (source and licence in its README.md).
set(QD_URL_DATA "${CMAKE_CURRENT_SOURCE_DIR}/data/url")

add_executable(url_conformance ${PROJECT_SOURCE_DIR}/tools/url_conformance.cpp)
target_link_libraries(url_conformance PRIVATE qd_platform)

add_test(NAME url_conformance COMMAND url_conformance ${QD_URL_DATA}/urltestdata.json)
add_test(NAME url_conformance_toascii COMMAND url_conformance --toascii ${QD_URL_DATA}/toascii.json)
add_test(NAME url_conformance_idna COMMAND url_conformance --toascii ${QD_URL_DATA}/IdnaTestV2.json)
set_tests_properties(url_conformance url_conformance_toascii url_conformance_idna PROPERTIES LABELS unit)
