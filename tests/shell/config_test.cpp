/*
 * Checks the configuration compiled into the program: identity and window settings, version text,
 * the stored page files with their media types, and the default window icon. It also runs the
 * configuration generator on altered copies of the shipped app.json to show which build-only
 * settings it refuses. The brotli decoder used for the stored files is tested directly on streams
 * made by compress. Several tests read from QD_SOURCE_DIR or read and run things under
 * QD_BINARY_DIR, so they depend on the build tree being in place.
 */
#include "shell/config.h"

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "shell/page_table.h"
#include "support/scratch_dir.h"

namespace qd {
namespace {

// Returns nullopt when the file cannot be opened, which lets a missing source file compare equal
// to page_file's answer for an absent file.
std::optional<std::string> read_source_file(const std::string& relative) {
  std::ifstream in(std::string(QD_SOURCE_DIR) + "/" + relative, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The buffer is the encoder's worst-case size plus 16 bytes of slack; size goes in as the capacity
// and comes back as the bytes written, so the resize trims the output to the real stream.
std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(AppConfig, IdentityWindowAndSettings) {
  const Result<AppConfig> built = build_app_config();
  // The ASSERT stops the test before *built is read when building failed, printing the error.
  ASSERT_TRUE(built.ok()) << built.error();
  const AppConfig& c = *built;
  EXPECT_EQ(c.product_name, "Quorin Divediziz");
  EXPECT_EQ(c.identifier, "com.velkan.quorin.quorin-divediziz");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.url, "index.html");
  EXPECT_EQ(c.window.title, "Quorin Divediziz");
  EXPECT_EQ(c.window.width, 520);
  EXPECT_EQ(c.window.height, 510);
  EXPECT_FALSE(c.window.resizable);
  EXPECT_TRUE(c.window.visible);
  EXPECT_TRUE(c.window.focus);
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"quorin-companion"});

  EXPECT_EQ(c.package.name, "Quorin Divediziz");
  EXPECT_EQ(c.package.version.major, 0u);
  EXPECT_EQ(c.package.version.minor, 1u);
  EXPECT_EQ(c.package.version.patch, 0u);
  EXPECT_TRUE(c.package.version.pre_release.empty());
  EXPECT_TRUE(c.package.version.build_metadata.empty());
  // Parts 0, 1 and 0 with empty pre-release and build metadata print as plain "0.1.0".
  EXPECT_EQ(version_text(c.package.version), "0.1.0");
}

// The build-only settings are checked when the configuration is generated, so
// one that does not parse fails the build and never the program's start.
TEST(ConfigGen, RefusesBuildOnlySettingsThatDoNotParse) {
  const auto shipped = read_source_file("config/app.json");
  ASSERT_TRUE(shipped);
  const test::ScratchDir dir("qd-config-gen");
  // Writes the JSON to a scratch app.json and runs the generator on it with stderr discarded;
  // success means exit status 0. Paths are wrapped in single quotes for the shell.
  const auto generates = [&](const nlohmann::json& app) {
    std::ofstream(dir / "app.json") << app.dump();
    const std::string command = std::string(QD_BINARY_DIR) + "/qd_config_gen '" +
                                (dir / "app.json").string() + "' '" + (dir / "out.cpp").string() +
                                "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
  };
  const nlohmann::json app = nlohmann::json::parse(*shipped);
  // The unchanged file must generate, so each failure below comes from its one altered setting.
  EXPECT_TRUE(generates(app));
  EXPECT_EQ(app.at("build").at("devUrl"), "http://localhost:5173");
  // Accepted: the http scheme, a non-empty host, a port from 1 to 65535, and at most a bare
  // trailing "/". Any other path, https, a missing port or a missing scheme is refused.
  const struct {
    const char* dev_url;
    bool good;
  } urls[] = {
      {"http://localhost:5173", true},   {"http://127.0.0.1:1/", true},
      {"http://localhost", false},       {"localhost:5173", false},
      {"https://localhost:5173", false}, {"http://localhost:0", false},
      {"http://localhost:65536", false}, {"http://localhost:5173/x", false},
      {"http://:5173", false},
  };
  for (const auto& u : urls) {
    nlohmann::json changed = app;
    changed["build"]["devUrl"] = u.dev_url;
    EXPECT_EQ(generates(changed), u.good) << u.dev_url;
  }
  // Removing any one of these three keys makes generation fail.
  const std::pair<const char*, const char*> missing[] = {
      {"build", "frontendDist"}, {"bundle", "active"}, {"security", "pattern"}};
  for (const auto& [section, key] : missing) {
    nlohmann::json changed = app;
    changed[section].erase(key);
    EXPECT_FALSE(generates(changed)) << section << "." << key;
  }
}

// Text is major.minor.patch, then "-" and the pre-release if non-empty, then "+" and the build
// metadata if non-empty; {1,2,3,"rc.1",""} gives "1.2.3-rc.1".
TEST(AppConfig, VersionTextIsTheSemanticVersionsOwnForm) {
  const struct {
    SemanticVersion version;
    const char* text;
  } cases[] = {
      {{0, 1, 0, "", ""}, "0.1.0"},
      {{12, 0, 345, "", ""}, "12.0.345"},
      {{1, 2, 3, "rc.1", ""}, "1.2.3-rc.1"},
      {{1, 2, 3, "", "build.7"}, "1.2.3+build.7"},
      {{1, 2, 3, "beta", "sha.5114f85"}, "1.2.3-beta+sha.5114f85"},
  };
  for (const auto& c : cases) EXPECT_EQ(version_text(c.version), c.text);
}

// Each stored file is the file in ui/ byte for byte; a file the build did not
// find is absent rather than empty.
TEST(PageFiles, DecompressToTheSourceFiles) {
  // Keys are absolute with a leading slash and map to paths under ui/ in the source tree.
  const std::pair<const char*, const char*> files[] = {
      {"/index.html", "ui/index.html"},
      {"/assets/index-BDBtPlgP.js", "ui/assets/index-BDBtPlgP.js"},
      {"/assets/index-CEo9O_aT.css", "ui/assets/index-CEo9O_aT.css"},
  };
  for (const auto& [key, path] : files) {
    EXPECT_EQ(page_file(key), read_source_file(path)) << key;
  }
  // Lookup is exact: no slash, a case change, a directory, a trailing slash or a dot segment each
  // gives nullopt, with no normalising.
  for (const char* key :
       {"index.html", "/INDEX.HTML", "/", "", "/assets/", "/index.html/", "/../index.html"}) {
    EXPECT_EQ(page_file(key), std::nullopt) << key;
  }
}

// The type follows the key's suffix; ".htm" and ".ico" fall back to application/octet-stream.
TEST(PageFiles, MediaTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"}, {"/assets/index-BDBtPlgP.js", "text/javascript"},
      {"/assets/index-CEo9O_aT.css", "text/css"},  {"/favicon.ico", "application/octet-stream"},
      {"/index.htm", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(page_media_type(key), type) << key;
}

TEST(BrotliDecompress, AcceptsOnlyOneWholeStream) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i * 7919 % 1013) + "\n";
  const std::string stream = compress(text);
  // Guards the cuts below: with 8 bytes or fewer, halving or dropping a byte could leave too
  // little to test.
  ASSERT_GT(stream.size(), 8u);

  // The limit is a maximum on output bytes: the exact size passes, while text.size() - 1 fails
  // below.
  EXPECT_EQ(brotli_decompress(stream, text.size()), text);
  // An empty input compresses to a stream that must decode to empty with a limit of 0.
  EXPECT_EQ(brotli_decompress(compress(""), 0), "");

  const struct {
    const char* what;
    std::string input;
    std::size_t limit;
  } bad[] = {
      {"truncated by one byte", stream.substr(0, stream.size() - 1), text.size()},
      {"cut in half", stream.substr(0, stream.size() / 2), text.size()},
      {"no input", "", text.size()},
      {"a trailing zero byte", stream + std::string(1, '\0'), text.size()},
      {"a second stream after the first", stream + stream, 2 * text.size()},
      {"output over the limit", stream, text.size() - 1},
      {"not brotli", "plain text, not compressed", 1000},
  };
  // Each case must give nullopt rather than partial output: a short stream, bytes after the end of
  // the stream, and a second stream are all rejected.
  for (const auto& c : bad) EXPECT_EQ(brotli_decompress(c.input, c.limit), std::nullopt) << c.what;
}

// Checks a pixel's colour when fully covered, or its transparency.
void expect_pixel(const std::array<std::uint8_t, 4096>& icon, int x, int y,
                  std::array<int, 4> rgba) {
  // The icon is 32 by 32 RGBA, 4 bytes per pixel; pixel (16, 5) starts at (5*32 + 16)*4 = 704.
  const std::uint8_t* p = &icon[static_cast<std::size_t>(y * 32 + x) * 4];
  // For a clear pixel only alpha is checked, since the colour bytes of a transparent pixel carry
  // nothing.
  if (rgba[3] == 0) {
    EXPECT_EQ(p[3], 0) << x << "," << y;
    return;
  }
  EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), rgba) << x << "," << y;
}

TEST(DefaultIcon, PictureAndColours) {
  const auto& icon = default_window_icon();
  // 32 * 32 pixels * 4 bytes = 4096, checked at compile time.
  static_assert(sizeof(icon) == 4096);
  constexpr std::array<int, 4> kSlate{23, 35, 38, 255}, kCoral{239, 128, 100, 255},
      kWhite{237, 240, 235, 255}, kClear{0, 0, 0, 0};
  // Sample points: the four corners must be clear, and fixed points near the centre, on the axes
  // and near the edge must be the given opaque colours.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
    expect_pixel(icon, x, y, kClear);
  for (auto [x, y] : {std::pair{15, 15}, {16, 16}, {15, 11}, {20, 16}})
    expect_pixel(icon, x, y, kWhite);
  for (auto [x, y] : {std::pair{16, 5}, {5, 16}, {26, 16}, {16, 26}})
    expect_pixel(icon, x, y, kCoral);
  for (auto [x, y] : {std::pair{16, 1}, {1, 16}, {11, 11}, {16, 8}})
    expect_pixel(icon, x, y, kSlate);
  // The rounded corners are smoothed: some pixels are partly transparent.
  int partial = 0;
  // Starting at 3 with a step of 4 visits only the alpha byte of each pixel; values strictly
  // between 0 and 255 count as partly transparent.
  for (std::size_t i = 3; i < icon.size(); i += 4) partial += icon[i] != 0 && icon[i] != 255;
  EXPECT_GT(partial, 0);
}

TEST(DefaultIcon, IconSetPngsShowTheSamePicture) {
  for (int size : {16, 24, 32, 48, 64, 256}) {
    const std::string path = std::string(QD_BINARY_DIR) + "/generated/icons/" +
                             std::to_string(size) + "x" + std::to_string(size) + ".png";
    GError* error = nullptr;
    // On failure the pixbuf is null and error is set, so the ASSERT stops before any null use and
    // prints the message.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << path << ": " << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), size);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), size);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
    if (size == 32) {
      const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
      const int stride = gdk_pixbuf_get_rowstride(pixbuf);
      const auto& icon = default_window_icon();
      int differing = 0;
      for (int y = 0; y < 32; ++y) {
        // Rows are compared one at a time because the row stride may exceed 32*4 = 128 bytes;
        // memcmp relies on the PNG loading as 8-bit RGBA, which has_alpha above supports.
        differing +=
            std::memcmp(pixels + y * stride, &icon[static_cast<std::size_t>(y) * 128], 128) != 0;
      }
      EXPECT_EQ(differing, 0);
    }
    // Drops the reference gdk_pixbuf_new_from_file returned.
    g_object_unref(pixbuf);
  }
}

}  // namespace
}  // namespace qd
