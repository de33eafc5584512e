#include "shell/pairing_link.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

TEST(PairingLinkTest, OnlyArgumentsWithAConfiguredSchemeCount) {
  const std::vector<std::string> schemes = {"quorin-companion"};
  struct Case {
    const char* arg;
    bool expected;
  };
  const Case cases[] = {
      {"quorin-companion://pair?serverUrl=https%3A%2F%2Fq&pairingCode=ABCDEFGHIJ", true},
      {"QUORIN-COMPANION://pair?x=1", true},  // the parser lower-cases the scheme
      {"quorin-companion:pair", true},         // other checks belong to the page
      {"  quorin-companion://pair\n", true},   // outer blanks and controls are stripped
      {"quorin-com\tpanion://pair", true},     // tabs and line breaks are removed
      {"quorin-divediziz://pair?x=1", false},
      {"https://quorin.example/pair", false},
      {"quorin-companion", false},
      {"/home/player/quorin-companion:x", false},
      {"", false},
      {"--help", false},
      {"1quorin-companion://pair", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_pairing_link(c.arg, schemes), c.expected) << c.arg;
}

}  // namespace
}  // namespace qd
