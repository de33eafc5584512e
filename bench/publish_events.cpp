// Body building of the event publication: 1,000,000 frames of the engine's own
// form (area entered, area loaded with durationMs, focus, death, and a log
// sample every 50 frames) go through build_events_body. Prints the time per
// batch and the throughput in MB/s of frame text. Nothing is sent.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/server.h"
#include "platform/json_writer.h"

namespace {

// Builds `count` frames, each "data: " plus one JSON object plus a blank line. Every 50th frame (i
// % 50 == 49) is a log sample with the same 20 lines. The rest cycle on i % 4. For example, i = 48
// is an area entered with level 68 (48 % 8 == 0), i = 49 is a sample, and i = 50 is a focus frame.
std::vector<std::string> engine_frames(std::size_t count) {
  std::vector<std::string> frames;
  frames.reserve(count);
  std::vector<std::string> lines;
  for (int i = 0; i < 20; ++i) {
    lines.push_back(
        "2026/12/16 11:" + std::to_string(10 + i) +
        ":00 123456789 cffb0719 [INFO Client 1234] : You have entered \"Old Mill\" line " +
        std::to_string(i));
  }
  // Each frame's "at" is this base plus i, so no two frames carry the same time.
  const unsigned long long at = 1'765'000'000'000ULL;
  // Reused across frames and cleared before each number is appended to it.
  std::string duration;
  for (std::size_t i = 0; i < count; ++i) {
    std::string json;
    qd::JsonWriter w(json);
    w.begin_object();
    if (i % 50 == 49) {
      w.key("at").uinteger(at + i).key("lines").begin_array();
      for (const auto& line : lines) w.string(line);
      w.end_array().key("type").string("log-sample");
    } else {
      switch (i % 4) {
        case 0:
          w.key("area").string("The Twilight Strand").key("at").uinteger(at + i);
          if (i % 8 == 0) w.key("level").uinteger(68);
          w.key("type").string("area-entered");
          break;
        case 1:
          w.key("area").string("Lioneye's Watch").key("at").uinteger(at + i);
          duration.clear();
          // For example, i = 5001 gives 1.5. raw() inserts the number text unquoted.
          qd::append_json_double(duration, static_cast<double>(i % 5000) * 1.5);
          w.key("durationMs").raw(duration).key("type").string("area-loaded");
          break;
        case 2:
          w.key("at")
              .uinteger(at + i)
              .key("focused")
              .boolean(i % 3 == 0)
              .key("type")
              .string("game-focus");
          break;
        default:
          w.key("at")
              .uinteger(at + i)
              .key("character")
              .string("Exile \"Hero\" Ünd")
              .key("type")
              .string("player-died");
      }
    }
    w.end_object();
    frames.push_back("data: " + json + "\n\n");
  }
  return frames;
}

// Built once on the first call as a function-local static, so main's timing and the benchmark
// share the same million frames.
const std::vector<std::string>& frames() {
  static const std::vector<std::string> all = engine_frames(1'000'000);
  return all;
}

// Walks every frame on each call; the sum is the frame text that the MB/s figures divide by.
std::size_t frame_bytes() {
  std::size_t total = 0;
  for (const auto& f : frames()) total += f.size();
  return total;
}

void BM_BuildEventsBody(benchmark::State& state) {
  const auto& batch = frames();
  const std::size_t bytes = frame_bytes();
  for (auto _ : state) {
    auto body = qd::build_events_body(batch);
    benchmark::DoNotOptimize(body);
  }
  // Frame text per batch times the iterations, so the library reports throughput of frame text.
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["frames"] = static_cast<double>(batch.size());
}
BENCHMARK(BM_BuildEventsBody)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// Times one build before the library parses argv; a null body prints a body size of 0.
int main(int argc, char** argv) {
  const auto& batch = frames();
  const std::size_t bytes = frame_bytes();
  const auto start = std::chrono::steady_clock::now();
  const auto body = qd::build_events_body(batch);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("frames: %zu, frame text: %.1f MB, body: %.1f MB\n", batch.size(), bytes / 1e6,
              body ? body->json().size() / 1e6 : 0.0);
  std::printf("build_events_body: %.3f s, %.1f MB/s of frame text\n", took.count(),
              bytes / 1e6 / took.count());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
