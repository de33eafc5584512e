# The URL parser against the web-platform-tests URL data. The data lives in
# shared/conformance/url beside the source tree (CI puts a copy of shared/ next
# to the clone); QD_CONFORMANCE_DIR overrides where it is looked for.
set(_qd_conformance_default "${PROJECT_SOURCE_DIR}/../shared/conformance/url")
if(NOT EXISTS "${_qd_conformance_default}" AND EXISTS "${PROJECT_SOURCE_DIR}/../../shared/conformance/url")
  set(_qd_conformance_default "${PROJECT_SOURCE_DIR}/../../shared/conformance/url")
endif()
get_filename_component(_qd_conformance_default "${_qd_conformance_default}" ABSOLUTE)
set(QD_CONFORMANCE_DIR "${_qd_conformance_default}" CACHE PATH "Folder of urltestdata.json and toascii.json")

add_executable(url_conformance ${PROJECT_SOURCE_DIR}/tools/url_conformance.cpp)
target_link_libraries(url_conformance PRIVATE qd_platform)
target_compile_definitions(url_conformance PRIVATE
  QD_URL_TESTDATA="${PROJECT_SOURCE_DIR}/../shared/conformance/url/urltestdata.json")

add_test(NAME url_conformance COMMAND url_conformance ${QD_CONFORMANCE_DIR}/urltestdata.json)
add_test(NAME url_conformance_toascii COMMAND url_conformance --toascii ${QD_CONFORMANCE_DIR}/toascii.json)
set_tests_properties(url_conformance url_conformance_toascii PROPERTIES LABELS unit)
add_test(NAME url_conformance_idna COMMAND url_conformance --toascii ${QD_CONFORMANCE_DIR}/IdnaTestV2.json)
set_tests_properties(url_conformance_idna PROPERTIES LABELS unit)
