#include "platform/url.h"

#include <gtest/gtest.h>

#include "platform/idna.h"

namespace qd {
namespace {

// What the server-address check reads from a parsed address.
struct Parsed {
  const char* input;
  const char* href;
  const char* protocol;
  const char* hostname;
  const char* port;
  const char* pathname;
};

TEST(ParseUrl, NormalisesServerAddresses) {
  const Parsed cases[] = {
      // Scheme and host are lowered; the path keeps its case.
      {"HTTPS://Quorin.EXAMPLE/Base", "https://quorin.example/Base", "https:", "quorin.example", "",
       "/Base"},
      // A scheme's default port is dropped; another port stays.
      {"https://quorin.example:443", "https://quorin.example/", "https:", "quorin.example", "",
       "/"},
      {"https://quorin.example:0443/", "https://quorin.example/", "https:", "quorin.example", "",
       "/"},
      {"https://quorin.example:80/", "https://quorin.example:80/", "https:", "quorin.example", "80",
       "/"},
      {"http://localhost:80", "http://localhost/", "http:", "localhost", "", "/"},
      {"http://LOCALHOST:8080", "http://localhost:8080/", "http:", "localhost", "8080", "/"},
      // IPv4 short, hexadecimal, octal and single-number forms come out dotted.
      {"http://127.1", "http://127.0.0.1/", "http:", "127.0.0.1", "", "/"},
      {"http://0x7f.0.0.1:3000", "http://127.0.0.1:3000/", "http:", "127.0.0.1", "3000", "/"},
      {"http://0177.0.0.1", "http://127.0.0.1/", "http:", "127.0.0.1", "", "/"},
      {"http://2130706433", "http://127.0.0.1/", "http:", "127.0.0.1", "", "/"},
      {"http://127.0.0.1.", "http://127.0.0.1/", "http:", "127.0.0.1", "", "/"},
      // IPv6 comes out compressed, in lower case, in brackets.
      {"http://[0:0::1]", "http://[::1]/", "http:", "[::1]", "", "/"},
      {"http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080/", "http:", "[::1]", "8080", "/"},
      {"http://[::FFFF:127.0.0.1]", "http://[::ffff:7f00:1]/", "http:", "[::ffff:7f00:1]", "", "/"},
      {"https://[2001:db8:0:0:1:0:0:1]", "https://[2001:db8::1:0:0:1]/",
       "https:", "[2001:db8::1:0:0:1]", "", "/"},
      // An at sign with empty credentials is dropped.
      {"https://@quorin.example", "https://quorin.example/", "https:", "quorin.example", "", "/"},
      {"https://:@quorin.example", "https://quorin.example/", "https:", "quorin.example", "", "/"},
      // A host name, a colon and a port without a scheme: the host name is the scheme.
      {"localhost:8080", "localhost:8080", "localhost:", "", "", "8080"},
      // Dot segments, backslashes and percent-encoding in the path.
      {"https://q.example/a/./b/../c\\d e", "https://q.example/a/c/d%20e", "https:", "q.example",
       "", "/a/c/d%20e"},
      // Leading and trailing controls and blanks go, and tabs and newlines anywhere.
      {" \t https://q.ex\nample/\r ", "https://q.example/", "https:", "q.example", "", "/"},
      // Non-ASCII hosts go to their A-label; percent-encoded ones are decoded first.
      {"https://B\xC3\xBC"
       "cher.example",
       "https://xn--bcher-kva.example/", "https:", "xn--bcher-kva.example", "", "/"},
      {"https://%62%C3%BCcher.example", "https://xn--bcher-kva.example/",
       "https:", "xn--bcher-kva.example", "", "/"},
  };
  for (const Parsed& c : cases) {
    SCOPED_TRACE(c.input);
    const std::optional<Url> url = parse_url(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->protocol(), c.protocol);
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->pathname(), c.pathname);
  }
}

TEST(ParseUrl, RefusesWhatTheStandardRefuses) {
  for (const char* input : {
           "",
           "   ",
           "quorin.example",
           "/api",
           "//quorin.example",
           "1https://x",
           "https://",
           "https:///",
           "https://user@",
           "https://:443",
           "https://q.example:65536",
           "https://q.example:8o",
           "http://[::1",
           "http://[::1]x",
           "http://[1::2::3]",
           "http://[::1.2.3]",
           "http://1.2.3.256",
           "http://256.0.0.1",
           "http://1.2.3.4.5",
           "http://0x100000000",
           "http://q.example.0x",
           "https://exa mple.com",
           "https://a<b",
           "https://a%00b",
           "https://a%25b",
           "https://\xC2\xAD/",
           "https://xn--te\xC5\xA1la",
           "https://\xE2\x80\x8D.example",  // a joiner with no context
       }) {
    EXPECT_FALSE(parse_url(input).has_value()) << input;
  }
}

TEST(ParseUrl, CredentialsQueryAndFragmentAreKeptApart) {
  const std::optional<Url> creds = parse_url("https://us%65r:p@ss@q.example/");
  ASSERT_TRUE(creds.has_value());
  EXPECT_EQ(creds->username(), "us%65r");
  EXPECT_EQ(creds->password(), "p%40ss");
  EXPECT_EQ(creds->href(), "https://us%65r:p%40ss@q.example/");

  struct Case {
    const char* input;
    bool has_query, has_fragment;
    const char* search;
    const char* hash;
  } cases[] = {
      {"https://q.example", false, false, "", ""},
      {"https://q.example?", true, false, "", ""},
      {"https://q.example#", false, true, "", ""},
      {"https://q.example/?#", true, true, "", ""},
      {"https://q.example/?a=b c'#x y", true, true, "?a=b%20c%27", "#x%20y"},
      {"https://q.example/#?", false, true, "", "#?"},
      {"quorin-divediziz://pair?serverUrl=https%3A%2F%2Fq.example&pairingCode=ABCDEFGHJK", true,
       false, "?serverUrl=https%3A%2F%2Fq.example&pairingCode=ABCDEFGHJK", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::optional<Url> url = parse_url(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->has_query(), c.has_query);
    EXPECT_EQ(url->has_fragment(), c.has_fragment);
    EXPECT_EQ(url->search(), c.search);
    EXPECT_EQ(url->hash(), c.hash);
  }
}

TEST(ParseUrl, PairingLinkHasAnOpaqueHost) {
  const std::optional<Url> url = parse_url("QUORIN-DIVEDIZIZ://Pair?pairingCode=X");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "quorin-divediziz");
  EXPECT_EQ(url->hostname(), "Pair");  // not a special scheme: the host keeps its case
  EXPECT_EQ(url->pathname(), "");
  EXPECT_EQ(url->href(), "quorin-divediziz://Pair?pairingCode=X");
}

TEST(ParseUrl, FileUrlsKeepDriveLetters) {
  const std::pair<const char*, const char*> cases[] = {
      {"file:///C|/a/../..", "file:///C:/"},
      {"file://localhost/tmp/x", "file:///tmp/x"},
      {"file:c:\\x", "file:///c:/x"},
  };
  for (const auto& [input, href] : cases) {
    const std::optional<Url> url = parse_url(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->href(), href);
  }
}

TEST(DomainToAscii, FollowsTheStandardWhereLibidn2Refuses) {
  const std::pair<const char*, const char*> cases[] = {
      {"\xE2\x98\x95.example", "xn--53h.example"},  // a symbol IDNA2008 disallows
      {"a\xE2\x80\xA0--", "xn--a---kp0a"},          // hyphens in positions 3 and 4
      {"-\xC3\x9F", "xn----qfa"},                   // a hyphen at the start
      {"\xE1\xBA\x9E.com", "xn--zca.com"},          // capital sharp s maps to sharp s
      {"look\xE1\xA0\x8Eout.net", "lookout.net"},   // ignored in current Unicode
      {"GOOGLE.com", "google.com"},                 // ASCII: lower-casing only
      {"xn--a.example", "xn--a.example"},           // ASCII is not validated
  };
  for (const auto& [input, want] : cases) {
    EXPECT_EQ(domain_to_ascii(input), std::optional<std::string>(want)) << input;
  }
  EXPECT_EQ(domain_to_ascii("xn--a.\xC3\x9F"), std::nullopt);  // bad Punycode beside Unicode
  EXPECT_EQ(domain_to_ascii("look\xE2\xBF\xB0out.net"), std::nullopt);  // disallowed
}

TEST(Punycode, RoundTripsAndRefusesBadInput) {
  const std::pair<std::u32string, const char*> cases[] = {
      {U"b\u00FCcher", "bcher-kva"},
      {U"\u2615", "53h"},
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628"
       U"\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},  // RFC 3492, sample (A)
  };
  for (const auto& [unicode, ascii] : cases) {
    EXPECT_EQ(punycode_encode(unicode), std::optional<std::string>(ascii));
    EXPECT_EQ(punycode_decode(ascii), std::optional<std::u32string>(unicode));
  }
  for (const char* bad : {"99999999999", "a-\xC3\xA9", "ab!"}) {
    EXPECT_EQ(punycode_decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace qd
