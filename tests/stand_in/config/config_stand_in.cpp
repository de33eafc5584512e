// Stand-in for the compiled-in configuration (see tests/stand_in/README.md).
#include "shell/config.h"

namespace qd {

Result<AppConfig> build_app_config() {
  // The brace order follows AppConfig: the window is 520 wide and 510 high, not resizable, visible
  // and focused. There is one deep-link scheme.
  return AppConfig{"Quorin Divediziz",
                   "0.1.0",
                   "com.velkan.quorin.quorin-divediziz",
                   "Local Path of Exile companion for Quorin",
                   {"main", "index.html", "Quorin Divediziz", 520, 510, false, true, true},
                   {"quorin-companion"}};
}

// Keys carry a leading slash, and only "/index.html" yields a page; any other key yields none.
std::optional<std::string> page_file(std::string_view key) {
  if (key == "/index.html") {
    return std::string(
        "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Quorin "
        "Divediziz</title></head><body><main>Stand-in page</main></body></html>");
  }
  return std::nullopt;
}

// The type is chosen by suffix alone, so any key other than .js or .css, even one with no file,
// gets text/html.
std::string_view page_media_type(std::string_view key) {
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  return "text/html";
}

const std::array<std::uint8_t, 4096>& default_window_icon() {
  // Built once, on the first call, by the lambda. Each of the 1024 groups of four bytes gets the
  // same four values.
  static const std::array<std::uint8_t, 4096> icon = [] {
    std::array<std::uint8_t, 4096> pixels{};
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = 23;
      pixels[i + 1] = 35;
      pixels[i + 2] = 38;
      pixels[i + 3] = 255;
    }
    return pixels;
  }();
  return icon;
}

std::string global_script_hash() { return {}; }

}  // namespace qd
