# Tests that need the Secret Service: each runs in tests/run_with_keyring.sh, a
# private session bus with an unlocked GNOME keyring of its own.
# They are labelled "keyring", not "unit": they run clean under AddressSanitizer,
# but GLib's D-Bus worker thread is not instrumented, so ThreadSanitizer reports
# its allocations as races; the thread build leaves them out.
if(QD_SANITIZE MATCHES "thread")
  return()
endif()
set(QD_KEYRING_RUNNER ${CMAKE_CURRENT_SOURCE_DIR}/run_with_keyring.sh)
function(qd_keyring_test name program filter)
  add_test(NAME ${name} COMMAND ${QD_KEYRING_RUNNER} $<TARGET_FILE:${program}> --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES LABELS keyring TIMEOUT 120 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
qd_keyring_test(keyring.protection.unlocked platform_tests Keyring.KeyLivesInTheSecretServiceWhileItIsUnlocked)
qd_keyring_test(keyring.protection.locked platform_tests Keyring.LockedKeyringFallsBackToTheKeyFileWithoutPrompting)
qd_keyring_test(keyring.registration engine_tests Keyring*)
