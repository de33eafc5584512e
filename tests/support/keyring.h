// The fixture of the tests that need the Secret Service: they run only inside
// tests/run_with_keyring.sh (a private session bus with an unlocked GNOME
// keyring, which sets QD_KEYRING_TEST) and are skipped anywhere else.
// tests/keyring.cmake names them by their suite, so each test file gives the
// fixture a suite name of its own (using KeyringHeartbeat = ...).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace qd::test {

class NeedsKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QD_KEYRING_TEST") == nullptr)
      GTEST_SKIP() << "needs tests/run_with_keyring.sh";
  }
};

}  // namespace qd::test
