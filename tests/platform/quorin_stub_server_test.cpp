// The stand-in server as a program (build/quorin_stub_server), as the tests
// that run the real program use it: default answers, its port on standard
// output, and one JSON line per request in the record file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace qd {
namespace {

TEST(QuorinStubServer, AnswersByDefaultAndRecordsEveryRequest) {
  const auto record = std::filesystem::path(testing::TempDir()) / "quorin-stub-record.jsonl";
  std::filesystem::remove(record);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::execl(QD_BINARY_DIR "/quorin_stub_server", "quorin_stub_server", record.c_str(), "--reply",
            "/gone", "410", "", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::FILE* port_line = ::fdopen(out[0], "r");
  unsigned port = 0;
  ASSERT_EQ(std::fscanf(port_line, "%u", &port), 1);
  std::fclose(port_line);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  const struct {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/quorin/api/divediziz/pairings/claim", 200,
       R"({"deviceId":"stub-device","token":"stub-token"})"},
      {"/api/divediziz/devices/heartbeat", 200, ""},
      {"/api/divediziz/devices/events", 200, ""},
      {"/gone", 410, ""},
      {"/elsewhere", 404, ""},
  };
  for (const auto& c : cases) {
    auto client = HttpClient::make();
    ASSERT_TRUE(client);
    HttpRequest request;
    request.url = base + c.path;
    request.json_body = R"({"n":1})";
    const auto reply = std::move(*client).send(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, c.status) << c.path;
    EXPECT_EQ(reply->body, c.body) << c.path;
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), std::size(cases));
  EXPECT_EQ(
      lines[0].rfind(
          R"({"method":"POST","target":"/quorin/api/divediziz/pairings/claim","headers":[)", 0),
      0u)
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with(R"(,"body":"{\"n\":1}"})")) << lines[0];
}

}  // namespace
}  // namespace qd
