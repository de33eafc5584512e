// Host tool: draws the program's icon (a dark slate square with rounded,
// transparent corners, a coral ring around an off-white plus) at any size,
// with 8 x 8 supersampling for smooth edges. Writes the 32-pixel picture as a
// C++ array of straight RGBA bytes and the PNG icon set for installation.
//
// The PNG files are written here (zlib, no filter) rather than through cairo:
// cairo keeps pixels premultiplied by alpha, and a smoothed edge pixel such as
// (23, 35, 38) at alpha 76 cannot come back from it exactly. Of the 36 partly
// transparent pixels of the 32-pixel picture, 20 would decode off by up to 8 in
// a channel whatever premultiplied value were chosen, and the PNGs must decode
// to the very bytes the program embeds.
//
// Usage: draw_icon OUT.cpp ICON_DIR
// Writes ICON_DIR/<N>x<N>.png for N in 16, 24, 32, 48, 64, 256.
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cpp_out.h"

namespace {

struct Rgb {
  double r, g, b;
};
constexpr Rgb kSlate{23, 35, 38};
constexpr Rgb kCoral{239, 128, 100};
constexpr Rgb kOffWhite{237, 240, 235};

// Shape in the unit square, y downwards.
constexpr double kCornerRadius = 0.2;
constexpr double kRingOuter = 0.39;
constexpr double kRingInner = 0.29;
constexpr double kPlusHalfLength = 0.19;
constexpr double kPlusHalfWidth = 0.06;

bool in_rounded_square(double x, double y) {
  const double cx = std::fmin(std::fmax(x, kCornerRadius), 1 - kCornerRadius);
  const double cy = std::fmin(std::fmax(y, kCornerRadius), 1 - kCornerRadius);
  return std::hypot(x - cx, y - cy) <= kCornerRadius;
}

// Colour at a point, or none (transparent).
const Rgb* sample(double x, double y) {
  if (!in_rounded_square(x, y)) return nullptr;
  const double dx = x - 0.5, dy = y - 0.5;
  const bool plus = (std::fabs(dx) <= kPlusHalfWidth && std::fabs(dy) <= kPlusHalfLength) ||
                    (std::fabs(dy) <= kPlusHalfWidth && std::fabs(dx) <= kPlusHalfLength);
  if (plus) return &kOffWhite;
  const double r = std::hypot(dx, dy);
  if (r >= kRingInner && r <= kRingOuter) return &kCoral;
  return &kSlate;
}

std::vector<std::uint8_t> draw(int size) {
  constexpr int kSub = 8;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0;
      int covered = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          const double x = (px + (sx + 0.5) / kSub) / size;
          const double y = (py + (sy + 0.5) / kSub) / size;
          if (const Rgb* c = sample(x, y)) {
            r += c->r, g += c->g, b += c->b;
            ++covered;
          }
        }
      }
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
      if (covered > 0) {
        p[0] = static_cast<std::uint8_t>(std::lround(r / covered));
        p[1] = static_cast<std::uint8_t>(std::lround(g / covered));
        p[2] = static_cast<std::uint8_t>(std::lround(b / covered));
        p[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (kSub * kSub)));
      }
    }
  }
  return rgba;
}

void put32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  put32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                              static_cast<uInt>(body.size()))));
}

bool png(int size, const std::vector<std::uint8_t>& rgba, std::string& out) {
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw += '\0';  // filter: none
    raw.append(reinterpret_cast<const char*>(&rgba[static_cast<std::size_t>(y) * size * 4]),
               static_cast<std::size_t>(size) * 4);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                9) != Z_OK) {
    return false;
  }
  packed.resize(packed_size);
  std::string header;
  put32(header, static_cast<std::uint32_t>(size));
  put32(header, static_cast<std::uint32_t>(size));
  header +=
      std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
  out = "\x89PNG\r\n\x1a\n";
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: draw_icon OUT.cpp ICON_DIR\n");
    return 2;
  }
  for (int size : {16, 24, 32, 48, 64, 256}) {
    std::string file;
    const std::string path =
        std::string(argv[2]) + "/" + std::to_string(size) + "x" + std::to_string(size) + ".png";
    if (!png(size, draw(size), file) || !qd_tools::write_if_changed(path, file)) {
      std::fprintf(stderr, "draw_icon: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  const std::vector<std::uint8_t> icon = draw(32);
  const std::string out =
      "// Generated by tools/draw_icon.cpp. Do not edit.\n"
      "#include \"shell/config.h\"\n\n"
      "namespace qd {\n\n"
      "const std::array<std::uint8_t, 4096>& default_window_icon() {\n"
      "  static constexpr std::array<std::uint8_t, 4096> icon = {\n" +
      qd_tools::cpp_bytes(
          std::string_view(reinterpret_cast<const char*>(icon.data()), icon.size())) +
      "};\n  return icon;\n}\n\n}  // namespace qd\n";
  if (!qd_tools::write_if_changed(argv[1], out)) {
    std::fprintf(stderr, "draw_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
