// The constants generated from config/app.json by tools/config_gen.cpp; only
// config.cpp reads them.
#pragma once

#include <string_view>
#include <utility>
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
extern const std::string_view kShortName;
extern const std::string_view kAuthors;
extern const std::string_view kDescription;
extern const WindowData kWindow;
extern const bool kHasCsp;
extern const std::string_view kCsp;
extern const bool kIsolationPattern;
extern const bool kFreezePrototype;
extern const bool kAssetProtocol;
extern const std::vector<std::pair<std::string_view, std::string_view>> kPlugins;
extern const std::vector<std::string_view> kDeepLinkSchemes;
extern const std::string_view kDevUrl;
extern const std::string_view kFrontendDist;
extern const bool kBundleActive;
extern const std::vector<std::string_view> kBundleIcons;

}  // namespace qd::config_data
