// Client.txt for the benchmarks. `LogKind::kRealistic`: time stamps, client
// ids, chat, noise, and one line in about twenty an event or a level line.
// Two hostile kinds beside it: `kLongChat`, chat lines of 16 KiB to 1 MiB
// made of the byte pairs that begin (or end) the markers, so that the marker
// scan finds a candidate at nearly every byte and none is a marker, with a
// realistic line between them; `kEvents`, an event or a level line on almost
// every line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace qd::bench {

enum class LogKind { kRealistic, kLongChat, kEvents };

inline void generate_log(const std::string& path, std::uint64_t bytes,
                         LogKind kind = LogKind::kRealistic) {
  static const char* const kAreas[] = {"The Coast",     "Lioneye's Watch", "The Mud Flats",
                                       "Hideout",       "Tower Map",       "Aspirants' Plaza",
                                       "Ruined Square", "Oriath Docks"};
  static const char* const kNoise[] = {
      "[DEBUG Client %u] Got Instance Details from login server",
      "[INFO Client %u] [SHADER] Delay: ON",
      "[INFO Client %u] [ENGINE] Init",
      "[DEBUG Client %u] Connecting to instance server at 10.0.%u.7:6112",
      "[INFO Client %u] @From Trader%u: Hi, I would like to buy your Chaos Orb listed for 1 divine "
      "in Settlers",
      "[INFO Client %u] #Global%u: WTS fresh maps, whisper me, also buying essences",
      "[DEBUG Client %u] Joined guild named Exiles with %u members",
      "[INFO Client %u] [STORAGE] Loaded texture pack %u in 4 ms",
      "[DEBUG Client %u] Client-Safe Instance ID = %u",
      "[INFO Client %u] $Trade%u: anyone got a spare Orb of Fusing? paying well",
      "[INFO Client %u] [JOB] Queue drained (%u jobs)",
      "[DEBUG Client %u] [VULKAN] Swapchain recreated: %ux1440",
  };
  // What a chat line of the long kind is made of: the pairs the scan stops at,
  // and near misses of the markers, with blanks and full stops between.
  static const char* const kBait[] = {
      "[S",         "[L",        "[W",          "Ge",        "Yo",     "n.", "[SCENE] ",
      "[WINDOW] G", "You have ", "Generating ", "[LOADING ", " slain", " ",  "."};
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return;
  std::mt19937_64 random(42);
  std::string buffer;
  char line[512];
  std::uint64_t written = 0;
  unsigned seconds = 0;
  while (written < bytes) {
    buffer.clear();
    while (buffer.size() < (1u << 20)) {
      ++seconds;
      const unsigned client = 1000 + static_cast<unsigned>(random() % 9000);
      int n = std::snprintf(line, sizeof line, "2024/05/%02u %02u:%02u:%02u %u %08x ",
                            1 + (seconds / 86400) % 28, (seconds / 3600) % 24, (seconds / 60) % 60,
                            seconds % 60, seconds * 7u, static_cast<unsigned>(random()));
      buffer.append(line, static_cast<std::size_t>(n));
      unsigned pick = static_cast<unsigned>(random() % 100);
      if (kind == LogKind::kLongChat && pick % 2 == 0) {
        const std::size_t length = (16u << 10) + random() % ((1u << 20) - (16u << 10));
        buffer.append("[INFO Client 1234] #Global: ");
        for (std::size_t end = buffer.size() + length; buffer.size() < end;) {
          buffer.append(kBait[random() % (sizeof kBait / sizeof kBait[0])]);
        }
        buffer.append("\n");
        continue;
      }
      if (kind == LogKind::kEvents) pick %= 7;  // 6: a death
      const char* area = kAreas[random() % 8];
      if (pick < 2) {
        n = std::snprintf(line, sizeof line,
                          "[DEBUG Client %u] Generating level %u area \"1_1_%u\" with seed %u",
                          client, 1 + static_cast<unsigned>(random() % 83), pick,
                          static_cast<unsigned>(random()));
      } else if (pick < 3) {
        n = std::snprintf(line, sizeof line, "[INFO Client %u] : You have entered %s.", client,
                          area);
      } else if (pick < 4) {
        n = std::snprintf(line, sizeof line, "[INFO Client %u] [SCENE] Set Source [%s]", client,
                          area);
      } else if (pick < 5) {
        n = std::snprintf(
            line, sizeof line, "[INFO Client %u] [LOADING SCREEN] (%s) Duration = %u.%03u", client,
            area, static_cast<unsigned>(random() % 9), static_cast<unsigned>(random() % 1000));
      } else if (pick < 6) {
        n = std::snprintf(line, sizeof line, "[INFO Client %u] [WINDOW] %s focus", client,
                          random() % 2 ? "Gained" : "Lost");
      } else if (kind == LogKind::kEvents || random() % 20 == 0) {
        n = std::snprintf(line, sizeof line, "[INFO Client %u] : Hero%u has been slain.", client,
                          pick);
      } else {
        n = std::snprintf(line, sizeof line, kNoise[random() % 12], client,
                          static_cast<unsigned>(random() % 250));
      }
      buffer.append(line, static_cast<std::size_t>(n));
      buffer.append(random() % 4 == 0 ? "\r\n" : "\n");
    }
    std::fwrite(buffer.data(), 1, buffer.size(), out);
    written += buffer.size();
  }
  std::fclose(out);
}

}  // namespace qd::bench
