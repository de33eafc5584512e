// URLs by the WHATWG URL Standard: the basic URL parser for absolute input
// (no base URL, no state override) and the URL serializer.
//
// Used to check and normalise the Quorin server address and to recognise
// pairing links. A Url is a plain value; parse_url is a pure function, safe
// from any thread. Validation errors that are not failures are ignored, as the
// standard says; any failure gives none.
//
// The getters return what the standard's URL API returns (protocol "https:",
// search "?a" or "", hash "#b" or ""). has_query() and has_fragment() tell a
// bare "?" or "#" (an empty query or fragment) from none at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qd {

class Url {
 public:
  // The serialization: scheme, authority, path, query, fragment.
  const std::string& href() const { return href_; }

  std::string scheme() const { return href_.substr(0, scheme_end_); }        // "https"
  std::string protocol() const { return href_.substr(0, scheme_end_ + 1); }  // "https:"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool has_host() const { return host_.has_value(); }
  // hostname, then ":" and the port when there is one; "" without a host.
  std::string host() const;
  // The serialized host: lower-case domain, dotted IPv4, "[...]" IPv6, an
  // opaque host; "" without a host.
  std::string hostname() const { return host_.value_or(""); }
  // The port in decimal, "" when there is none or it is the scheme's default.
  std::string port() const;
  std::optional<uint16_t> port_number() const { return port_; }
  const std::string& pathname() const { return path_; }
  bool has_opaque_path() const { return opaque_path_; }
  bool has_query() const { return query_.has_value(); }
  bool has_fragment() const { return fragment_.has_value(); }
  // "?" and the query, "" when the query is none or empty.
  std::string search() const;
  // "#" and the fragment, "" when the fragment is none or empty.
  std::string hash() const;
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

 private:
  friend class UrlParser;

  std::string href_;
  size_t scheme_end_ = 0;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<uint16_t> port_;
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` (UTF-8; ill-formed sequences count as U+FFFD) as an absolute
// URL. None when the standard's parser returns failure, which includes every
// input without a scheme.
std::optional<Url> parse_url(std::string_view input);

}  // namespace qd
