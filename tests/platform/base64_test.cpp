/*
 * Checks the Base64 encoder and decoder against the standard test vectors, the URL-safe unpadded
 * form used for random tokens, and the strict decoder's refusal of malformed text.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include "platform/random.h"

namespace qd {
namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(plain), encoded);
    EXPECT_EQ(base64_decode(encoded), plain);
  }
}

TEST(Base64, UrlSafeUnpaddedToken) {
  EXPECT_EQ(base64url_encode_unpadded("\xfb\xff"), "-_8");
  const std::string token = base64url_encode_unpadded(secure_random_bytes(32));
  // 32 bytes are 256 bits, and at 6 bits a character that is 42.67, so 43 characters with no
  // padding.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(
      token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
}

TEST(Base64, StrictDecodingRefusesMalformedText) {
  for (const char* bad :
       {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zm9v!A==", "Zg==Zg==", "-_8A", "Zm 9v", "=Zg="}) {
    // Each string breaks one rule: missing or stray padding, leftover bits that are not zero, a
    // foreign character, data after padding, or URL-safe letters.
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace qd
