// The application's compiled-in configuration: identity, package information,
// the one window's definition, security, plugin, build and packaging settings,
// the embedded page files, the global script hash and the default window icon.
//
// Everything here is fixed when the program is built (config/app.json, ui/, and
// the icon drawn by tools/draw_icon.cpp become generated sources); nothing is
// read from a file or the environment. `main` calls build_app_config() once on
// its configuration thread; the other functions read constant tables and may be
// called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace qd {

struct WindowDefinition {
  std::string label;
  std::string url;
  std::string title;
  int width;
  int height;
  bool resizable;
  bool visible;
  bool focus;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build_metadata;
};

// "major.minor.patch", then "-" and the pre-release and "+" and the build
// metadata where there are any.
std::string version_text(const SemanticVersion& version);

// The record the application-information commands answer from.
struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string short_name;
};

// No content-security policy is set, so the hash lists have no effect while
// the program runs; they are kept for completeness.
struct SecuritySettings {
  std::optional<std::string> content_security_policy;  // none
  bool isolation_pattern = false;                      // plain pattern
  bool freeze_prototype = false;
  bool asset_protocol = false;
};

// Used only by the build; the running program never contacts dev_url.
struct BuildSettings {
  std::string dev_url;  // a loopback address
  std::uint16_t dev_port = 0;
  std::string frontend_dist;
};

struct PackagingSettings {
  bool active = false;
  std::vector<std::string> icons;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The configuration file's description, security, plugins, build and
  // packaging are kept as the format defines them; the program reads none.
  std::string description;
  WindowDefinition window;
  std::vector<std::string> deep_link_schemes;

  PackageInfo package;
  SecuritySettings security;
  // Facility settings by facility key, each a compact JSON text ("deep-link").
  std::map<std::string, std::string, std::less<>> plugins;
  BuildSettings build;
  PackagingSettings packaging;
};

// Builds the record from the compiled-in data. Fails only when a constant does
// not parse (the version text, the development address): a programming error.
Result<AppConfig> build_app_config();

// The decompressed bytes of the embedded file whose request path is `key`
// ("/index.html", "/assets/..."), or none for another key or a stored stream
// that does not decode to its end exactly.
std::optional<std::string> page_file(std::string_view key);

// The media type for a request path by its extension: "text/html;
// charset=utf-8", "text/javascript", "text/css"; "application/octet-stream"
// for anything else.
std::string_view page_media_type(std::string_view key);

// 32 x 32 pixels, RGBA with straight alpha, rows top to bottom.
inline constexpr int kDefaultIconSize = 32;
const std::array<std::uint8_t, kDefaultIconSize * kDefaultIconSize * 4>& default_window_icon();

// The one entry of the global script hash list: "'sha256-<Base64>'" of the
// module script as served. Empty when the build found no script file. Kept as
// the configuration format defines it; the program never reads it.
std::string global_script_hash();

}  // namespace qd
