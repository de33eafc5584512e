// url_conformance: checks parse_url against the URL test data of the
// web-platform-tests project.
//
//   url_conformance FILE                urltestdata.json format: every case without
//                                       a base must fail where it says "failure",
//                                       else match href and every component; cases
//                                       with a base are counted as skipped.
//   url_conformance --toascii FILE      toascii.json format: "https://" INPUT "/x"
//                                       must fail where the output is null, else
//                                       have host and hostname OUTPUT. Also
//                                       reads IdnaTestV2.json, which has the
//                                       same form.
//
// Prints each failing case, then "N passed, N failed, N skipped" as its last
// line; exits 1 when a case failed, 2 when the file cannot be read or none is
// named.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/url.h"

namespace {

struct Counts {
  int passed = 0, failed = 0, skipped = 0;
};

void report(const std::string& input, const std::string& what) {
  std::cout << "FAIL " << nlohmann::json(input).dump() << ": " << what << "\n";
}

bool is_surrogate_escape(std::string_view text, size_t i, unsigned low, unsigned high) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
  unsigned value = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const char c = text[k];
    const int digit = (c >= '0' && c <= '9')   ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value >= low && value <= high;
}

// The data holds lone surrogates as \u escapes, which a browser's URL parser
// receives as U+FFFD; they become \uFFFD here so that the JSON reader takes them.
std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    if (is_surrogate_escape(text, i, 0xD800, 0xDBFF) &&
        is_surrogate_escape(text, i + 6, 0xDC00, 0xDFFF)) {
      out.append(text.substr(i, 12));
      i += 11;
    } else if (is_surrogate_escape(text, i, 0xD800, 0xDFFF)) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text.substr(i, 2));  // any other escape, \\ included
      ++i;
    }
  }
  return out;
}

std::string describe(const std::optional<qd::Url>& url) {
  return url ? "parsed as " + url->href() : std::string("failed to parse");
}

void check_url_case(const nlohmann::json& test, Counts& counts) {
  if (test.contains("base") && !test["base"].is_null()) {
    ++counts.skipped;
    return;
  }
  const std::string input = test["input"].get<std::string>();
  const std::optional<qd::Url> url = qd::parse_url(input);
  if (test.value("failure", false)) {
    if (url) {
      report(input, "expected failure, " + describe(url));
      ++counts.failed;
    } else {
      ++counts.passed;
    }
    return;
  }
  if (!url) {
    report(input, "expected " + test["href"].get<std::string>() + ", failed to parse");
    ++counts.failed;
    return;
  }
  const std::pair<const char*, std::string> fields[] = {
      {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username()},
      {"password", url->password()}, {"host", url->host()},         {"hostname", url->hostname()},
      {"port", url->port()},         {"pathname", url->pathname()}, {"search", url->search()},
      {"hash", url->hash()},
  };
  bool ok = true;
  for (const auto& [name, got] : fields) {
    if (!test.contains(name)) continue;
    const std::string want = test[name].get<std::string>();
    if (got != want) {
      report(input, std::string(name) + ": expected " + nlohmann::json(want).dump() + ", got " +
                        nlohmann::json(got).dump());
      ok = false;
    }
  }
  ++(ok ? counts.passed : counts.failed);
}

void check_toascii_case(const nlohmann::json& test, Counts& counts) {
  const std::string input = test["input"].get<std::string>();
  if (input.empty()) {  // "https:///x" reads the path as the host: not a test of the host
    ++counts.skipped;
    return;
  }
  const std::optional<qd::Url> url = qd::parse_url("https://" + input + "/x");
  bool ok;
  if (test["output"].is_null()) {
    ok = !url;
    if (!ok) report(input, "expected failure, " + describe(url));
  } else {
    const std::string want = test["output"].get<std::string>();
    ok = url && url->host() == want && url->hostname() == want && url->pathname() == "/x" &&
         url->href() == "https://" + want + "/x";
    if (!ok) report(input, "expected host " + want + ", " + describe(url));
  }
  ++(ok ? counts.passed : counts.failed);
}

}  // namespace

int main(int argc, char** argv) {
  bool toascii = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--toascii") {
      toascii = true;
    } else {
      path = arg;
    }
  }
  if (path.empty()) {
    std::cerr << "usage: url_conformance [--toascii] FILE\n";
    return 2;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "url_conformance: cannot read " << path << "\n";
    return 2;
  }
  std::stringstream text;
  text << file.rdbuf();
  nlohmann::json data;
  try {
    data = nlohmann::json::parse(replace_lone_surrogates(text.str()));
  } catch (const nlohmann::json::exception& e) {
    std::cerr << "url_conformance: " << path << ": " << e.what() << "\n";
    return 2;
  }
  Counts counts;
  for (const nlohmann::json& test : data) {
    if (!test.is_object()) continue;  // comments between the cases
    if (toascii) {
      check_toascii_case(test, counts);
    } else {
      check_url_case(test, counts);
    }
  }
  std::cout << counts.passed << " passed, " << counts.failed << " failed, " << counts.skipped
            << " skipped\n";
  return counts.failed == 0 ? 0 : 1;
}
