/*
 * Checks pairing_link, which returns an argument's URL serialization only when the argument parses
 * as a URL whose scheme is one of the configured schemes, and returns nothing otherwise.
 */
#include "shell/pairing_link.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

TEST(PairingLinkTest, OnlyArgumentsWithAConfiguredSchemeCount) {
  // One configured scheme, matched without regard to case, as the upper-case case shows.
  const std::vector<std::string> schemes = {"quorin-companion"};
  struct Case {
    const char* arg;
    std::optional<std::string> link;  // the URL's serialization
  };
  // The accepted cases show the input being normalised: outer white space is stripped, tabs are
  // removed and the scheme is lower-cased. The rejected cases are text that fails to parse, a
  // different scheme, no scheme, a path, an empty argument, an option, and a scheme starting with
  // a digit.
  const Case cases[] = {
      {"quorin-companion://pair?serverUrl=https%3A%2F%2Fq&pairingCode=ABCDEFGHIJ",
       "quorin-companion://pair?serverUrl=https%3A%2F%2Fq&pairingCode=ABCDEFGHIJ"},
      {"QUORIN-COMPANION://Pair?x=1", "quorin-companion://Pair?x=1"},  // scheme lower-cased
      {"quorin-companion:pair", "quorin-companion:pair"},  // other checks belong to the page
      {"  quorin-companion://pair\n", "quorin-companion://pair"},  // outer blanks stripped
      {"quorin-com\tpanion://pair", "quorin-companion://pair"},    // tabs removed
      {"quorin-companion://[::1", std::nullopt},                   // does not parse
      {"quorin-divediziz://pair?x=1", std::nullopt},
      {"https://quorin.example/pair", std::nullopt},
      {"quorin-companion", std::nullopt},
      {"/home/player/quorin-companion:x", std::nullopt},
      {"", std::nullopt},
      {"--help", std::nullopt},
      {"1quorin-companion://pair", std::nullopt},
  };
  // Streaming the argument names the failing input in the test output.
  for (const auto& c : cases) EXPECT_EQ(pairing_link(c.arg, schemes), c.link) << c.arg;
}

}  // namespace
}  // namespace qd
