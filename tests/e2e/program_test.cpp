// The real program as a separate process on Xvfb and a session bus of its own
// (see tests/e2e.cmake), against the stand-in Quorin server on 127.0.0.1. Each
// test gives its copies a private home; there is no window manager, so the
// tests send the close request themselves, and a test watcher on the bus plays
// the desktop's panel. Figures (start-up times) are printed, not asserted.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/registration.h"
#include "platform/desktop/status_notifier.h"
#include "process_tree.h"
#include "support/quorin_server.h"
#include "support/session_bus.h"
#include "support/temp_home.h"
#include "x11_windows.h"

extern char** environ;

namespace qd::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test::descendants_of;

constexpr char kTitle[] = "Quorin Divediziz";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One launch of the program with the test's environment, with the
// "NAME=value" entries of `changes` in place of those variables and the
// variables named alone ("NAME") removed; its standard output and error go to
// `output`. The destructor ends a copy still running.
class Launch {
 public:
  Launch(std::vector<std::string> args, const fs::path& output,
         const std::vector<std::string>& changes = {})
      : started_(Clock::now()) {
    args.insert(args.begin(), QD_PROGRAM);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      const bool changed =
          std::any_of(changes.begin(), changes.end(),
                      [&](const std::string& change) { return name(text) == name(change); });
      if (!changed) environment.emplace_back(text);
    }
    for (const std::string& change : changes)
      if (change.find('=') != std::string::npos) environment.push_back(change);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int error = posix_spawn(&pid_, QD_PROGRAM, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      ADD_FAILURE() << "cannot start " << QD_PROGRAM << ": " << error;
      pid_ = -1;
    }
  }
  ~Launch() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGTERM);
    if (!wait_exit(20s)) {
      ::kill(pid_, SIGKILL);
      wait_exit(20s);
    }
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }
  bool running() {
    poll();
    return pid_ > 0 && !status_;
  }
  // The exit status (128 + signal for a signal), once the process has ended
  // within `limit`.
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    test::pump_until(
        [&] {
          poll();
          return status_.has_value() || pid_ <= 0;
        },
        limit);
    return status_;
  }

 private:
  void poll() {
    if (pid_ <= 0 || status_) return;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
  }

  pid_t pid_ = -1;
  Clock::time_point started_;
  std::optional<int> status_;
};

std::optional<X11Window> only_window() {
  auto windows = windows_titled(kTitle);
  if (windows.size() != 1) return std::nullopt;
  return windows.front();
}

// The shown window of the copy with process id `pid`.
bool shows_window(pid_t pid) {
  for (const X11Window& window : windows_titled(kTitle))
    if (window.pid == pid && window.mapped) return true;
  return false;
}

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// Takes a picture of the window into build/artifacts/<name>.png once the page
// has painted (the picture is no longer of one colour), and a little later
// again so that the first status answer has been shown. False without one.
bool keep_screenshot(unsigned long window, const std::string& name) {
  const fs::path folder = fs::path(QD_BINARY_DIR) / "artifacts";
  fs::create_directories(folder);
  const std::string file = (folder / (name + ".png")).string();
  const std::string take =
      "import -window " + std::to_string(window) + " '" + file + "' 2>/dev/null";
  const bool painted = test::pump_until([&] {
    if (std::system(take.c_str()) != 0) return false;
    std::string deviation = command_output(
        "convert '" + file + "' -format '%[fx:standard_deviation]' info: 2>/dev/null");
    return !deviation.empty() && std::atof(deviation.c_str()) > 0.01;
  });
  std::this_thread::sleep_for(4s);  // the page asks for the status every 2 s
  return painted && std::system(take.c_str()) == 0;
}

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() : home_(/*keep_bus=*/true) {
    home_.set_env("NO_AT_BRIDGE", "1");
    output_ = home_.root() / "program-output.txt";
  }
  ~ProgramTest() override {
    if (HasFailure()) {
      if (auto text = testing::read_file(output_))
        std::printf("--- program output:\n%s\n", text->c_str());
    }
  }

  // Launches the first copy and waits for its one window to be shown.
  std::unique_ptr<Launch> launch_and_wait_for_window(std::vector<std::string> args = {}) {
    auto launch = std::make_unique<Launch>(std::move(args), output_);
    const bool shown = test::pump_until([&] {
      auto window = only_window();
      return (window && window->mapped) || !launch->running();
    });
    EXPECT_TRUE(shown && launch->running()) << "the window was not shown";
    if (shown) std::printf("launch to window shown: %.2f s\n", seconds_since(launch->started()));
    return launch;
  }

  // The stand-in server accepts any pairing code.
  void accept_pairings() {
    test::StubReply claim =
        test::StubReply::with_status(200, R"({"deviceId":"device-e2e","token":"token-e2e"})");
    claim.headers.emplace_back("Content-Type", "application/json");
    server_.reply("/api/divediziz/pairings/claim", claim);
    server_.reply("/api/divediziz/devices/heartbeat", test::StubReply::with_status(200));
  }

  // A pairing link to the stand-in server.
  std::string pairing_link(const std::string& code) const {
    return "quorin-companion://pair?serverUrl=http%3A%2F%2F127.0.0.1%3A" +
           std::to_string(server_.port()) + "&pairingCode=" + code;
  }

  std::vector<test::RecordedRequest> claims() const {
    return server_.requests_to("/api/divediziz/pairings/claim");
  }

  testing::TempHome home_;
  fs::path output_;
  test::QuorinServer server_;
};

std::size_t count_to(const test::QuorinServer& server, const std::string& suffix) {
  std::size_t n = 0;
  for (const auto& request : server.requests())
    if (request.path().ends_with(suffix)) ++n;
  return n;
}

// Clicks "Quit" in the menu of the icon `item`, found by its label.
bool click_quit(test::TestWatcher& watcher, const std::string& item) {
  test::CallResult layout;
  test::call(watcher.connection(), item, StatusNotifier::kMenuPath, kMenuInterface, "GetLayout",
             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), layout);
  if (layout.reply == nullptr) {
    ADD_FAILURE() << layout.error;
    return false;
  }
  gint32 quit_id = -1;
  for (const test::MenuEntry& entry : test::menu_layout(layout.reply).children) {
    if (entry.label == "Quit") quit_id = entry.id;
  }
  if (quit_id == -1) {
    ADD_FAILURE() << "no Quit entry";
    return false;
  }
  test::CallResult clicked;
  test::call(watcher.connection(), item, StatusNotifier::kMenuPath, kMenuInterface, "Event",
             g_variant_new("(isvu)", quit_id, "clicked", g_variant_new_int32(0), 0u), clicked);
  return true;
}

// A fresh user: the window, a close request, a pairing link through a second
// launch, the icon's left click and its "Quit".
TEST_F(ProgramTest, WindowPairingLinkCloseTrayAndQuit) {
  accept_pairings();

  auto first = launch_and_wait_for_window();
  auto window = only_window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->width, 520);
  EXPECT_EQ(window->height, 510);
  EXPECT_TRUE(keep_screenshot(window->id, "program-window"));

  // Closing hides the window; the program goes on.
  ASSERT_TRUE(send_close_request(window->id));
  ASSERT_TRUE(test::pump_until([] {
    auto w = only_window();
    return w && !w->mapped;
  })) << "the window was not hidden";
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(first->running());

  // A later launch with a pairing link hands it to the running copy, which
  // pairs: the registration appears in the first copy's folder, not in the
  // later launch's.
  const fs::path other_config = home_.root() / "second-config";
  const std::string link = pairing_link("ABCDE23456");
  {
    Launch second({link}, output_, {"XDG_CONFIG_HOME=" + other_config.string()});
    EXPECT_EQ(second.wait_exit(120s), 0);
  }
  ASSERT_TRUE(test::pump_until([&] {
    return !server_.requests_to("/api/divediziz/pairings/claim").empty();
  })) << "no claim request";
  auto claims = server_.requests_to("/api/divediziz/pairings/claim");
  EXPECT_EQ(claims.front().method, "POST");
  EXPECT_NE(claims.front().body.find("ABCDE23456"), std::string::npos) << claims.front().body;
  ASSERT_TRUE(test::pump_until([] { return fs::exists(registration_path()); }))
      << registration_path();
  EXPECT_FALSE(fs::exists(other_config / "quorin-companion" / "registration.json"));
  auto stored = read_registration(registration_path());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->server_url, server_.url());
  EXPECT_EQ(stored->device_id, "device-e2e");
  EXPECT_EQ(stored->token, "token-e2e");
  // The hand-over leaves the hidden window hidden and makes no other.
  std::this_thread::sleep_for(1s);
  auto after_link = windows_titled(kTitle);
  ASSERT_EQ(after_link.size(), 1u);
  EXPECT_FALSE(after_link.front().mapped);

  // The panel appears after the program: the icon registers with it.
  test::TestWatcher watcher;
  watcher.start();
  ASSERT_TRUE(test::pump_until([&] { return !watcher.registered().empty(); }))
      << "no icon registered";
  const std::string item = watcher.registered().back();

  test::CallResult activated;
  test::call(watcher.connection(), item, StatusNotifier::kItemPath, kItemInterface, "Activate",
             g_variant_new("(ii)", 0, 0), activated);
  EXPECT_NE(activated.reply, nullptr) << activated.error;
  ASSERT_TRUE(test::pump_until([] {
    auto w = only_window();
    return w && w->mapped;
  })) << "a left click did not show the window";

  EXPECT_TRUE(click_quit(watcher, item));
  EXPECT_EQ(first->wait_exit(60s), 0);
}

// The web process ends while the window is shown: the page comes back, and a
// later launch's pairing link still reaches it and pairs.
TEST_F(ProgramTest, AfterItsWebProcessEndsThePageStillTakesAPairingLink) {
  accept_pairings();
  auto first = launch_and_wait_for_window();
  // Once the page has painted: a web process that ends before it has told the
  // program its process id makes WebKit end the program.
  auto window = only_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(keep_screenshot(window->id, "program-window-before-its-web-process-ends"));
  const std::optional<pid_t> web = test::web_process_of(first->pid());
  ASSERT_TRUE(web) << "no web process";
  ASSERT_EQ(::kill(*web, SIGKILL), 0);
  ASSERT_TRUE(test::pump_until([&] {
    const std::optional<pid_t> now = test::web_process_of(first->pid());
    return now && *now != *web;
  })) << "the page was not loaded again";
  {
    Launch second({pairing_link("RLQADED234")}, output_);
    EXPECT_EQ(second.wait_exit(120s), 0);
  }
  ASSERT_TRUE(test::pump_until([&] { return !claims().empty(); })) << "no claim request";
  EXPECT_NE(claims().front().body.find("RLQADED234"), std::string::npos) << claims().front().body;
  EXPECT_TRUE(test::pump_until([] { return fs::exists(registration_path()); }));
  EXPECT_TRUE(first->running());
}

// A paired user with a chosen Client.txt: events are posted while the window
// is hidden.
TEST_F(ProgramTest, HiddenWindowKeepsPostingEvents) {
  server_.reply("/api/divediziz/devices/heartbeat", test::StubReply::with_status(200));
  server_.reply("/api/divediziz/devices/events", test::StubReply::with_status(200));
  const fs::path log = home_.root() / "game" / "logs" / "Client.txt";
  fs::create_directories(log.parent_path());
  testing::write_file(log,
                      "2026/12/16 10:00:00 1 2 [INFO Client 3] Connecting to instance server\n");
  ASSERT_TRUE(save_registration(registration_path(), {server_.url(), "device-e2e", "token-e2e"}));
  ASSERT_TRUE(save_log_path(log_path_file(), log.string()));

  auto launch = launch_and_wait_for_window();
  ASSERT_TRUE(test::pump_until([&] { return count_to(server_, "/devices/heartbeat") > 0; }))
      << "no heartbeat";
  auto heartbeat = server_.requests_to("/api/divediziz/devices/heartbeat").front();
  EXPECT_EQ(heartbeat.method, "POST");

  auto window = only_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(send_close_request(window->id));
  ASSERT_TRUE(test::pump_until([] {
    auto w = only_window();
    return w && !w->mapped;
  })) << "the window was not hidden";

  // The game loses and gains focus until the program posts those events (the
  // first lines may come before the poller has measured the file; the posts
  // made at start carry a sample of the log instead).
  const auto focus_posts = [&] {
    std::vector<test::RecordedRequest> found;
    for (const auto& request : server_.requests_to("/api/divediziz/devices/events"))
      if (request.body.find(R"("type":"game-focus")") != std::string::npos)
        found.push_back(request);
    return found;
  };
  int appended = 0;
  const bool posted = test::pump_until(
      [&] {
        if (!focus_posts().empty()) return true;
        std::ofstream out(log, std::ios::app);
        out << "2026/12/16 10:00:0" << appended % 10 << " 1 2 [INFO Client 3] [WINDOW] "
            << (appended % 2 == 0 ? "Lost focus" : "Gained focus") << "\n";
        ++appended;
        std::this_thread::sleep_for(2s);
        return false;
      },
      120s);
  ASSERT_TRUE(posted) << "no game-focus event posted after " << appended << " lines";
  auto events = focus_posts().front();
  EXPECT_EQ(events.method, "POST");
  EXPECT_NE(events.body.find(R"("focused":false)"), std::string::npos) << events.body;
  auto still = only_window();
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->mapped);
  EXPECT_TRUE(launch->running());
}

// A running copy that does not answer (stopped) keeps a later launch waiting
// only briefly: the later launch goes on as a full copy whose own page pairs
// from its link. Resumed, the stopped copy does not act on the launch it did
// not answer in time, and answers later launches again.
TEST_F(ProgramTest, AStoppedRunningCopyLeavesALaterLaunchToGoOnWithItsLink) {
  accept_pairings();
  auto first = launch_and_wait_for_window();
  {
    // Stopped only once its start is over: a copy stopped while its icon is
    // being named would find that call timed out when it is resumed.
    GDBusConnection* bus = test::new_bus_connection();
    ASSERT_NE(bus, nullptr);
    const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(first->pid()) + "-1";
    EXPECT_TRUE(test::pump_until([&] { return test::name_has_owner(bus, item); }));
    g_object_unref(bus);
  }
  ASSERT_EQ(::kill(first->pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{first->pid()};

  Launch second({pairing_link("STQPPED234")}, output_);
  ASSERT_TRUE(test::pump_until([&] { return shows_window(second.pid()) || !second.running(); }));
  ASSERT_TRUE(second.running()) << "the later launch ended instead of going on";
  std::printf("later launch beside a stopped copy to its own window: %.2f s\n",
              seconds_since(second.started()));
  ASSERT_TRUE(test::pump_until([&] { return !claims().empty(); })) << "no claim request";
  EXPECT_NE(claims().front().body.find("STQPPED234"), std::string::npos) << claims().front().body;
  ASSERT_TRUE(test::pump_until([] { return fs::exists(registration_path()); }));

  ASSERT_EQ(::kill(first->pid(), SIGCONT), 0);
  {
    // Answered by the resumed copy, after the stale hand-over queued before it.
    Launch third({}, output_);
    EXPECT_EQ(third.wait_exit(60s), 0);
  }
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(claims().size(), 1u) << "the resumed copy acted on the stale hand-over";
  EXPECT_TRUE(first->running());
  EXPECT_TRUE(second.running());
  EXPECT_EQ(windows_titled(kTitle).size(), 2u);
}

// A later launch needs no display to hand its link to the running copy.
TEST_F(ProgramTest, ALaterLaunchWithoutADisplayHandsItsLinkOver) {
  accept_pairings();
  auto first = launch_and_wait_for_window();
  Launch second({pairing_link("NDSPLAY234")}, output_, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(second.wait_exit(60s), 0);
  ASSERT_TRUE(test::pump_until([&] { return !claims().empty(); })) << "no claim request";
  EXPECT_NE(claims().front().body.find("NDSPLAY234"), std::string::npos) << claims().front().body;
  EXPECT_EQ(windows_titled(kTitle).size(), 1u);
  EXPECT_TRUE(first->running());
}

// The command line is the program's alone: an option of GLib's own makes no
// service without a window, and a later launch with it is handed over.
TEST_F(ProgramTest, GLibOptionsAreOrdinaryArguments) {
  auto first = launch_and_wait_for_window({"--gapplication-service"});
  ASSERT_TRUE(first->running());
  Launch second({"--gapplication-service"}, output_);
  EXPECT_EQ(second.wait_exit(60s), 0);
  EXPECT_EQ(windows_titled(kTitle).size(), 1u);
}

// The inodes of the TCP sockets that the network namespace of `pid` knows,
// and of those the ones connected to `remote_port`.
struct TcpSockets {
  std::set<std::string> all;
  std::set<std::string> to_port;
};
TcpSockets tcp_sockets(pid_t pid, std::uint16_t remote_port) {
  TcpSockets found;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string sl, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> sl >> local >> remote >> st >> queues >> timer >> retransmits >> uid >>
            timeout >> inode)) {
        continue;
      }
      found.all.insert(inode);
      const auto colon = remote.rfind(':');
      if (colon != std::string::npos &&
          std::stoul(remote.substr(colon + 1), nullptr, 16) == remote_port) {
        found.to_port.insert(inode);
      }
    }
  }
  return found;
}

// The socket inodes in the descriptor tables of `pid` (every thread's, as a
// thread may keep a table of its own).
std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> found;
  std::error_code error;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    for (const auto& fd : fs::directory_iterator(task.path() / "fd", error)) {
      const std::string target = fs::read_symlink(fd.path(), error).string();
      if (target.starts_with("socket:[")) found.insert(target.substr(8, target.size() - 9));
    }
  }
  return found;
}

// A heartbeat held by the server while the window starts its web view: the
// helper processes that the web view starts hold no TCP socket, so none of
// them keeps the program's server connection open.
TEST_F(ProgramTest, NoServerConnectionReachesAHelperProcess) {
  server_.hold("/api/divediziz/devices/heartbeat");
  ASSERT_TRUE(save_registration(registration_path(), {server_.url(), "device-e2e", "token-e2e"}));

  auto launch = launch_and_wait_for_window();
  ASSERT_TRUE(test::pump_until([&] { return count_to(server_, "/devices/heartbeat") > 0; }))
      << "no heartbeat";
  std::vector<pid_t> helpers;
  ASSERT_TRUE(test::pump_until([&] {
    helpers = descendants_of(launch->pid());
    return helpers.size() >= 2;  // the web process and the network process
  })) << "the web view started no helper processes";
  std::this_thread::sleep_for(2s);  // let the helpers settle
  helpers = descendants_of(launch->pid());

  // The heartbeat is still in flight: the program holds its connection.
  const TcpSockets sockets = tcp_sockets(launch->pid(), server_.port());
  std::set<std::string> program_connections;
  for (const auto& inode : socket_inodes(launch->pid()))
    if (sockets.to_port.contains(inode)) program_connections.insert(inode);
  EXPECT_FALSE(program_connections.empty()) << "the heartbeat's connection is not open";

  for (pid_t helper : helpers) {
    const TcpSockets theirs = tcp_sockets(helper, server_.port());
    for (const auto& inode : socket_inodes(helper)) {
      EXPECT_FALSE(theirs.all.contains(inode) || sockets.all.contains(inode))
          << "helper " << helper << " holds TCP socket " << inode;
    }
  }
  server_.release("/api/divediziz/devices/heartbeat");
  EXPECT_TRUE(launch->running());
}

// Whether `pid` maps memory that is both writable and executable.
bool maps_writable_executable(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string range, mode;
  std::string rest;
  while (maps >> range >> mode && std::getline(maps, rest)) {
    if (mode.size() >= 3 && mode[1] == 'w' && mode[2] == 'x') return true;
  }
  return false;
}

// JavaScriptCore runs without its compilers in the program and in the web
// view's processes, so none of them holds writable executable memory; a value
// of the switch that the user has set stays (here: the compilers on).
TEST_F(ProgramTest, NoProcessHoldsWritableExecutableMemoryUnlessTheUserSaysSo) {
  for (const bool user_jit : {false, true}) {
    SCOPED_TRACE(user_jit ? "JSC_useJIT=1 set by the user" : "the program's own environment");
    Launch launch({}, output_,
                  user_jit ? std::vector<std::string>{"JSC_useJIT=1"} : std::vector<std::string>{});
    std::vector<pid_t> processes;
    ASSERT_TRUE(test::pump_until([&] {
      auto window = only_window();
      processes = descendants_of(launch.pid());
      return window && window->mapped && processes.size() >= 2;  // web and network process
    })) << "the window or the web view's processes did not start";
    processes.push_back(launch.pid());
    if (user_jit) {
      EXPECT_TRUE(test::pump_until([&] {
        return std::any_of(processes.begin(), processes.end(), maps_writable_executable);
      })) << "with the compilers on, JavaScriptCore reserves no executable memory";
    } else {
      std::this_thread::sleep_for(2s);  // the page has loaded and run its script
      for (pid_t process : processes)
        EXPECT_FALSE(maps_writable_executable(process)) << "process " << process;
    }
  }
}

// Bytes that `pid` has read so far ("rchar" of its I/O counts).
std::uint64_t bytes_read(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// "Quit" while the server holds a heartbeat and the poller is in the first
// read of a large log: the process ends with 0 within a second.
TEST_F(ProgramTest, QuitDuringAHeldHeartbeatAndAFirstReadEndsWithinASecond) {
  server_.reply("/api/divediziz/devices/heartbeat", test::StubReply::with_status(200));
  server_.hold("/api/divediziz/devices/heartbeat");
  const fs::path log = home_.root() / "game" / "logs" / "Client.txt";
  fs::create_directories(log.parent_path());
  ASSERT_TRUE(save_registration(registration_path(), {server_.url(), "device-e2e", "token-e2e"}));
  ASSERT_TRUE(save_log_path(log_path_file(), log.string()));
  // The log comes later, whole (the stored path needs a file to name).
  testing::write_file(log, "");

  auto launch = launch_and_wait_for_window();
  ASSERT_TRUE(test::pump_until([&] { return count_to(server_, "/devices/heartbeat") > 0; }))
      << "no heartbeat";
  test::TestWatcher watcher;
  watcher.start();
  ASSERT_TRUE(test::pump_until([&] { return !watcher.registered().empty(); }))
      << "no icon registered";

  // 512 MiB of area lines: the poller's first read of them takes a while.
  const fs::path written = log.string() + ".new";
  {
    std::string block;
    for (int i = 0; block.size() < (1 << 20); ++i)
      block += "2026/12/16 10:00:00 1 2 [INFO Client 3] : You have entered Area" +
               std::to_string(i) + ".\n";
    std::ofstream out(written, std::ios::binary);
    for (int i = 0; i < 512; ++i) out << block;
  }
  const std::uint64_t size = fs::file_size(written);
  const std::uint64_t before = bytes_read(launch->pid());
  fs::rename(written, log);
  ASSERT_TRUE(test::pump_until([&] { return bytes_read(launch->pid()) - before > (32 << 20); }))
      << "the poller did not read the log";

  const auto clicked = Clock::now();
  ASSERT_TRUE(click_quit(watcher, watcher.registered().back()));
  const std::uint64_t read_at_quit = bytes_read(launch->pid()) - before;
  EXPECT_EQ(launch->wait_exit(60s), 0);
  const double took = seconds_since(clicked);
  std::printf("quit %.1f MiB into a read of %.1f MiB: ended after %.2f s\n",
              static_cast<double>(read_at_quit) / (1 << 20), static_cast<double>(size) / (1 << 20),
              took);
  EXPECT_LT(took, 1.0);
  server_.release("/api/divediziz/devices/heartbeat");
}

// Later launches with a pairing link, while the stored registration points at
// an HTTPS server whose certificate the program does not trust: each sends its
// heartbeat (its TLS handshake fails), hands the link over and ends with 0.
TEST_F(ProgramTest, LaterLaunchesWithALinkBehindAnUntrustedServerAllEndWith0) {
  test::QuorinServer untrusted(test::QuorinServer::Mode::kHttps);
  untrusted.reply("/api/divediziz/devices/heartbeat", test::StubReply::with_status(200));
  ASSERT_TRUE(save_registration(registration_path(), {untrusted.url(), "device-e2e", "token-e2e"}));
  auto first = launch_and_wait_for_window();
  std::vector<int> statuses;
  for (int i = 0; i < 20; ++i) {
    // The claims fail (the stand-in answers 404): the stored registration stays.
    Launch later({pairing_link("LATER" + std::to_string(10000 + i))}, output_);
    statuses.push_back(later.wait_exit(60s).value_or(-1));
  }
  EXPECT_EQ(statuses, std::vector<int>(20, 0));
  EXPECT_TRUE(first->running());
  EXPECT_EQ(read_registration(registration_path())->server_url, untrusted.url());
}

}  // namespace
}  // namespace qd::e2e
