/*
 * Builds the AppConfig from compiled-in constants, checking that the version text has
 * semantic-version form. Page files are served from an embedded table in which each file is stored
 * Brotli-compressed along with its exact size. Media types are chosen by file suffix.
 */
#include "shell/config.h"

#include <brotli/decode.h>

#include <charconv>
#include <memory>

#include "shell/config_data.h"
#include "shell/page_table.h"

namespace qd {
namespace {

// Digits without a leading zero (except "0" itself), as semantic versions ask.
std::optional<std::uint64_t> version_number(std::string_view text) {
  // "0" passes but "01" fails. from_chars also rejects signs, other characters and values beyond
  // uint64.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<SemanticVersion> parse_version(std::string_view text) {
  SemanticVersion v;
  // Build metadata is split off at the first '+' before the '-' search, so "1.2.3-rc.1+b-5" gives
  // build "b-5" and pre-release "rc.1". Apart from being non-empty, neither part is checked.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build_metadata = std::string(text.substr(plus + 1));
    if (v.build_metadata.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (v.pre_release.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto dot1 = text.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::nullopt;
  const auto major = version_number(text.substr(0, dot1));
  const auto minor = version_number(text.substr(dot1 + 1, dot2 - dot1 - 1));
  const auto patch = version_number(text.substr(dot2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

}  // namespace

std::string version_text(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  // Empty parts are omitted, matching parse_version, which refuses empty ones.
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build_metadata.empty()) text += "+" + version.build_metadata;
  return text;
}

Result<AppConfig> build_app_config() {
  namespace d = config_data;
  AppConfig c;
  c.product_name = d::kProductName;
  c.identifier = d::kIdentifier;
  c.window = WindowDefinition{std::string(d::kWindow.label),
                              std::string(d::kWindow.url),
                              std::string(d::kWindow.title),
                              d::kWindow.width,
                              d::kWindow.height,
                              d::kWindow.resizable,
                              d::kWindow.visible,
                              d::kWindow.focus};
  for (std::string_view scheme : d::kDeepLinkSchemes) c.deep_link_schemes.emplace_back(scheme);

  const auto version = parse_version(d::kVersion);
  if (!version)
    return fail("the compiled-in version \"" + std::string(d::kVersion) + "\" does not parse");
  c.package = PackageInfo{std::string(d::kProductName), *version};
  return c;
}

std::optional<std::string> brotli_decompress(std::string_view stream, std::size_t limit) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  std::size_t available_in = stream.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  for (;;) {
    // Output goes through a 16 KiB stack buffer per step. The limit is checked before appending,
    // so the result never grows past `limit`.
    std::uint8_t chunk[16384];
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    const std::size_t produced = sizeof chunk - available_out;
    if (out.size() + produced > limit) return std::nullopt;
    out.append(reinterpret_cast<const char*>(chunk), produced);
    switch (result) {
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_SUCCESS:
        // The stream ended; bytes after its end mean the table is damaged.
        if (available_in != 0) return std::nullopt;
        return out;
      // All input was given at once, so needing more means the stream is truncated.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input given: truncated
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

std::optional<std::string> page_file(std::string_view key) {
  // A linear search that stops at the first matching key, even when that entry fails to decode.
  for (const EmbeddedPageFile& file : embedded_page_files()) {
    if (file.key != key) continue;
    auto bytes = brotli_decompress(file.compressed, file.size);
    // The decoded size must equal the stored size exactly, so short output is refused too.
    if (!bytes || bytes->size() != file.size) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

std::string_view page_media_type(std::string_view key) {
  const auto ends_with = [key](std::string_view suffix) {
    return key.size() >= suffix.size() && key.substr(key.size() - suffix.size()) == suffix;
  };
  // The suffix test is case-sensitive: "index.HTML" gets application/octet-stream.
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".js")) return "text/javascript";
  if (ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

}  // namespace qd
