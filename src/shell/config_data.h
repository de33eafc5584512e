// The constants generated from config/app.json by tools/config_gen.cpp: what the
// program reads of it. Only config.cpp reads them.
#pragma once

#include <string_view>
#include <vector>

namespace qd::config_data {

struct WindowData {
  std::string_view label, url, title;
  int width, height;
  bool resizable, visible, focus;
};

extern const std::string_view kProductName;
extern const std::string_view kVersion;
extern const std::string_view kIdentifier;
extern const WindowData kWindow;
extern const std::vector<std::string_view> kDeepLinkSchemes;

}  // namespace qd::config_data
