// quorin_stub_server: the stand-in Quorin server as a program of its own, for
// tests that run the real program as a separate process.
//
//   quorin_stub_server RECORD_FILE [--reply PATH STATUS BODY]...
//
// Serves plain HTTP on 127.0.0.1 at a free port and prints that port on one
// line of standard output. By default every path that ends in
// "/api/divediziz/pairings/claim" answers 200 {"deviceId":"stub-device","token":"stub-token"},
// and ".../devices/heartbeat" and ".../devices/events" answer 200; anything
// else 404. "--reply" scripts one exact path instead. Each request is appended
// to RECORD_FILE as one JSON line:
// {"method":...,"target":...,"headers":[[name,value],...],"body":...}.
// With QD_STUB_TIMES set, the moment each request was read whole goes to that
// file too. Runs until SIGTERM or SIGINT.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/json_writer.h"
#include "support/quorin_server.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: quorin_stub_server RECORD_FILE [--reply PATH STATUS BODY]...\n", stderr);
    return 2;
  }
  std::FILE* record = std::fopen(argv[1], "ab");
  if (record == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

  using qd::test::StubReply;
  qd::test::QuorinServer server;
  StubReply claim =
      StubReply::with_status(200, R"({"deviceId":"stub-device","token":"stub-token"})");
  claim.headers.emplace_back("Content-Type", "application/json");
  server.reply_suffix("/api/divediziz/pairings/claim", claim);
  server.reply_suffix("/api/divediziz/devices/heartbeat", StubReply::with_status(200));
  server.reply_suffix("/api/divediziz/devices/events", StubReply::with_status(200));
  for (int i = 2; i < argc; i += 4) {
    if (std::string(argv[i]) != "--reply" || i + 3 >= argc) {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
    server.reply(argv[i + 1], StubReply::with_status(std::atoi(argv[i + 2]), argv[i + 3]));
  }

  // QD_STUB_TIMES names a file that gets "<ns since the epoch> <target>" for each
  // request the moment it has been read whole (the record line comes later).
  std::FILE* times = nullptr;
  if (const char* path = std::getenv("QD_STUB_TIMES")) times = std::fopen(path, "ab");

  std::mutex record_mutex;
  server.on_request([&](const qd::test::RecordedRequest& request) {
    if (times != nullptr) {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      std::lock_guard lock(record_mutex);
      std::fprintf(times, "%lld %s\n",
                   static_cast<long long>(std::chrono::nanoseconds(now).count()),
                   request.target.c_str());
      std::fflush(times);
    }
    std::string line;
    qd::JsonWriter json(line);
    json.begin_object().key("method").string(request.method).key("target").string(request.target);
    json.key("headers").begin_array();
    for (const auto& [name, value] : request.headers)
      json.begin_array().string(name).string(value).end_array();
    json.end_array().key("body").string(request.body).end_object();
    line.push_back('\n');
    std::lock_guard lock(record_mutex);
    std::fwrite(line.data(), 1, line.size(), record);
    std::fflush(record);
  });

  std::printf("%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  int signal = 0;
  sigwait(&signals, &signal);
  return 0;  // the record file is flushed after every line
}
