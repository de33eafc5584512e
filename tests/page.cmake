# The page tests: ui/ served on 127.0.0.1 to headless Debian Chromium, driven by playwright-core
# with a scripted stand-in for the shell's bridge (tests/page). scripts/setup.sh installs the
# npm packages. Labelled "page", not "unit": the sanitizer runs leave it out.
add_test(NAME page_tests COMMAND npm test WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/page)
set_tests_properties(page_tests PROPERTIES LABELS page TIMEOUT 1200)
