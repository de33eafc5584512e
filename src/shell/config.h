// The application's compiled-in configuration: identity, package information,
// the one window's definition, the pairing links' schemes, the embedded page
// files, the global script hash and the default window icon.
//
// Everything here is fixed when the program is built (config/app.json, ui/, and
// the icon drawn by tools/draw_icon.cpp become generated sources); nothing is
// read from a file or the environment. `main` calls build_app_config() once on
// its configuration thread; the other functions read constant tables and may be
// called from any thread.
#pragma once

#include <array>
#include <cstdint>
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
};

// What the program reads of config/app.json. The file's other settings
// (description, security, plugins, build, packaging) serve the build alone:
// tools/config_gen checks them and the program carries none of them, so none
// can stop its start.
struct AppConfig {
  std::string product_name;
  std::string identifier;
  WindowDefinition window;
  std::vector<std::string> deep_link_schemes;
  PackageInfo package;
};

// Builds the record from the compiled-in data. Fails only when the version
// text does not parse: a programming error (the build checks it first).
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

}  // namespace qd
