// Stand-in for the compiled-in configuration (see tests/stand_in/README.md).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace qd {

// Fields are set positionally by the brace list in build_app_config, so reordering them changes
// what each value means.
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

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  WindowDefinition window;
  std::vector<std::string> deep_link_schemes;
};

// The configuration comes wrapped in Result, so the caller must check it before use.
Result<AppConfig> build_app_config();
std::optional<std::string> page_file(std::string_view key);
std::string_view page_media_type(std::string_view key);
// A reference to one fixed 4096-byte array that lives for the whole program.
const std::array<std::uint8_t, 4096>& default_window_icon();
std::string global_script_hash();

}  // namespace qd
