// `tessild service` run as the built program with a temporary HOME: the
// setup options, pairing and shutdown, against the fake service on
// loopback where a service is needed.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/service_process.hpp"
#include "cli/support.hpp"
#include "platform/process.hpp"
#include "support/fake_service.hpp"

namespace tessild::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::ServiceProcess;
using test::ServiceProcessOptions;
using test::tessild_program;
using test::write_file;
using test::write_program;
using test_support::FakeService;
using test_support::Json;

constexpr std::string_view kTokenPrefix = TESSILD_TEST_TOKEN_PREFIX;
constexpr std::string_view kPairingIdText = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr std::string_view kClaimedId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
constexpr std::string_view kDeviceSecret = "ds_secret_never_shown";

std::string json_text(std::string_view s) {
  return nlohmann::json(std::string(s)).dump();
}

std::string fatal_line(std::string_view message) {
  return R"({"event":"fatal","message":)" + json_text(message) + "}";
}

// A loopback listener that never accepts: connections to it complete in the
// backlog and then wait forever. As the HTTPS proxy it keeps a request to
// the built-in production address pending, without any traffic leaving.
class SilentListener {
 public:
  SilentListener() {
    fd_ = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_.get(), 16) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("listener");
    port_ = ntohs(addr.sin_port);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  platform::UniqueFd fd_;
  int port_ = 0;
};

class ServiceMode : public ::testing::Test {
 protected:
  ServiceMode() {
    fs::create_directories(bin());
    fs::create_directories(home());
  }

  fs::path bin() const { return dir_ / "bin"; }
  fs::path home() const { return dir_ / "home"; }
  fs::path default_config() const { return home() / ".tessild" / "tessild.toml"; }

  std::map<std::string, std::string> env() const {
    return {{"HOME", home().string()},
            {"PATH", bin().string() + ":/usr/bin:/bin"},
            {"NO_COLOR", "1"},
            {"https_proxy", silent_.url()},
            {"HTTPS_PROXY", silent_.url()},
            {"http_proxy", ""},
            {"HTTP_PROXY", ""},
            {"all_proxy", ""},
            {"ALL_PROXY", ""},
            {"no_proxy", "127.0.0.1"},
            {"NO_PROXY", "127.0.0.1"}};
  }

  std::unique_ptr<ServiceProcess> start(std::vector<std::string> args,
                                        ServiceProcessOptions options = {}) {
    auto merged = env();
    for (auto& [k, v] : options.env) merged[k] = v;
    options.env = std::move(merged);
    args.insert(args.begin(), "service");
    return std::make_unique<ServiceProcess>(tessild_program(), std::move(args), std::move(options));
  }

  // Every path under HOME, relative to it.
  std::vector<std::string> home_tree() const {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(home()))
      out.push_back(fs::relative(e.path(), home()).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TempDir dir_;
  SilentListener silent_;
};

// A failure before serving: the one `fatal` line, the report on standard
// error, status 1.
void expect_failure(ServiceProcess& p, std::string_view message) {
  auto code = p.wait_exit();
  ASSERT_TRUE(code) << p.err();
  EXPECT_EQ(*code, 1) << p.err();
  EXPECT_EQ(p.lines(), std::vector<std::string>{fatal_line(message)}) << p.err();
  EXPECT_NE(p.err().find("tessild service: " + std::string(message)), std::string::npos) << p.err();
}

TEST_F(ServiceMode, WithoutAFileOrOptionOnlyTheLockIsMade) {
  auto p = start({});
  expect_failure(*p, "no config at " + default_config().string() +
                         "; pass --agent and --workspace to create one");
  EXPECT_EQ(home_tree(), (std::vector<std::string>{".tessild", ".tessild/tessild.toml.lock"}));
}

TEST_F(ServiceMode, SetupRefusalsOfANewFile) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::vector<std::string> made;  // under HOME, besides the lock
  };
  const std::string ws = (home() / "ws").string();
  const std::vector<Case> cases = {
      {{"--workspace", ws}, "creating a config needs --agent", {".tessild", "ws"}},
      {{"--agent", "custom", "--workspace", ws},
       "agent `custom` is not installed on this machine; run `tessild detect-agents`",
       {".tessild"}},
      {{"--agent", "hermes", "--workspace", ws},
       "agent `hermes` is not installed on this machine; run `tessild detect-agents`",
       {".tessild"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    fs::remove_all(home());
    fs::create_directories(home());
    auto p = start(c.args);
    expect_failure(*p, c.message);
    auto made = c.made;
    made.push_back(".tessild/tessild.toml.lock");
    std::sort(made.begin(), made.end());
    EXPECT_EQ(home_tree(), made);
  }
}

TEST_F(ServiceMode, SetupWithAnInstalledAgentWritesTheFileAndAnnouncesIt) {
  write_program(bin() / "hermes");
  const fs::path ws = home() / "ws";
  auto p = start({"--agent", "hermes", "--workspace", ws.string()});
  auto config = p->wait_for_line(1);
  ASSERT_TRUE(config) << p->err();
  EXPECT_EQ(*config, R"({"event":"config","path":)" + json_text(default_config().string()) +
                         R"(,"agent_id":"hermes","agent_name":"Hermes Agent","workspace":)" +
                         json_text(ws.string()) + R"(,"paired":false,"web_url":)" +
                         json_text(TESSILD_TEST_DEFAULT_WEB_URL) + "}");
  EXPECT_TRUE(fs::is_directory(ws));
  const std::string file = read_file(default_config());
  EXPECT_NE(file.find("command = \"hermes\""), std::string::npos) << file;

  // Pairing now waits on the silent proxy; SIGTERM ends it well.
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait_exit(), 0) << p->err();
  EXPECT_EQ(p->lines().size(), 1u);
}

TEST_F(ServiceMode, WorkspaceRefusalsOfAnExistingFile) {
  write_program(bin() / "hermes");
  const std::string existing =
      "[harness]\ncommand = \"hermes\"\nargs = [\"acp\"]\n\n[workspace]\npath = \"/\"\n";
  write_file(default_config(), existing);
  write_file(home() / "plain", "x");
  struct Case {
    std::string workspace;
    std::string message;
  };
  const Case cases[] = {
      {"work", "Workspace must be an absolute path"},
      {(home() / "plain").string(), "Workspace must be an existing directory"},
  };
  for (const auto& c : cases) {
    auto p = start({"--workspace", c.workspace}, {.working_dir = home()});
    expect_failure(*p, c.message);
    EXPECT_EQ(read_file(default_config()), existing);
  }
}

TEST_F(ServiceMode, ASecondProcessOnTheSameFileIsRefused) {
  write_program(bin() / "hermes");
  write_file(default_config(),
             "[harness]\ncommand = \"hermes\"\nargs = [\"acp\"]\n\n[workspace]\npath = \"/\"\n");
  auto first = start({});
  ASSERT_TRUE(first->wait_for_line(1)) << first->err();

  auto second = start({});
  expect_failure(*second, "another tessild is already running with " + default_config().string());
  EXPECT_FALSE(first->wait_exit(100ms));
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait_exit(), 0) << first->err();
  EXPECT_EQ(first->lines().size(), 1u);
}

TEST_F(ServiceMode, InputAtItsEndFromTheStartEndsAtOnce) {
  write_program(bin() / "hermes");
  write_file(default_config(),
             "[harness]\ncommand = \"hermes\"\nargs = [\"acp\"]\n\n[workspace]\npath = \"/\"\n");
  auto p = start({}, {.stdin_null = true});
  EXPECT_EQ(p->wait_exit(), 0) << p->err();
  for (const auto& line : p->lines()) EXPECT_EQ(line.find("fatal"), std::string::npos) << line;
}

// A closed descriptor 0 would otherwise be taken by the run time's own
// first descriptor, and the mode would watch that in place of its input.
TEST_F(ServiceMode, InputNotOpenAtAllCountsAsItsEnd) {
  write_program(bin() / "hermes");
  write_file(default_config(),
             "[harness]\ncommand = \"hermes\"\nargs = [\"acp\"]\n\n[workspace]\npath = \"/\"\n");
  std::vector<std::string> environment;
  for (auto& [k, v] : env()) environment.push_back(k + "=" + v);
  auto done = test::run(tessild_program(), {"service"},
                        {.env = environment, .stdin_closed = true, .time_bound = 10s});
  EXPECT_FALSE(done.timed_out);
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.out.find("fatal"), std::string::npos) << done.out;
}

// Pairing against the fake service: the file names its addresses and no
// usable credentials.
class ServicePairingRun : public ServiceMode {
 protected:
  void serve(Json rules) {
    fake_.emplace(test_support::FAKE_SERVICE_PROGRAM,
                  test_support::FakeServiceOptions{Json{{"rules", std::move(rules)}}});
    write_file(config_path(), fmt::format("[harness]\ncommand = \"custom-agent\"\n\n"
                                          "[workspace]\npath = \"{}\"\n\n"
                                          "[tessil]\napi_url = \"{}\"\nstorage_url = \"{}\"\n"
                                          "web_url = \"{}\"\n",
                                          home().string(), fake_->url("/api"),
                                          fake_->url("/storage"), fake_->url("/web")));
  }
  fs::path config_path() const { return dir_ / "tessild.toml"; }

  std::unique_ptr<ServiceProcess> start_paired() {
    return start({"--config", config_path().string()});
  }

  static Json start_rule(std::string expires_at, std::string interval) {
    return {{"method", "POST"},
            {"path", "/storage/harness-pairings"},
            {"status", 201},
            {"body", R"({"pairing_id":")" + std::string(kPairingIdText) +
                         R"(","code":"K7-QX","device_secret":")" + std::string(kDeviceSecret) +
                         R"(","expires_at":")" + expires_at + R"(","poll_interval_seconds":)" +
                         interval + "}"}};
  }
  static Json claim_rule(int status) {
    return {{"path", "/storage/harness-pairings/" + std::string(kPairingIdText) + "/claim"},
            {"status", status},
            {"times", 1}};
  }
  std::size_t claims() const {
    std::size_t n = 0;
    for (auto& r : fake_->requests())
      if (r["target"].get<std::string>().ends_with("/claim")) ++n;
    return n;
  }

  // The pairing's announcement, once it came.
  void expect_config_and_pairing(ServiceProcess& p, std::string_view expires_at) {
    auto config = p.wait_for_line(1);
    ASSERT_TRUE(config) << p.err();
    EXPECT_NE(config->find(R"("paired":false)"), std::string::npos) << *config;
    auto pairing = p.wait_for_line(2);
    ASSERT_TRUE(pairing) << p.err();
    EXPECT_EQ(*pairing, R"({"event":"pairing","code":"K7-QX","url":)" +
                            json_text(fake_->url("/web") + "/settings/harness?pair=K7-QX") +
                            R"(,"expires_at":")" + std::string(expires_at) + R"("})");
  }

  std::optional<FakeService> fake_;
};

std::string in_seconds(int seconds) {
  auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
           std::chrono::seconds(seconds);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", t);
}

TEST_F(ServicePairingRun, AnUnclaimablePairingIsFatal) {
  const std::string expires = in_seconds(600);
  serve({start_rule(expires, "1"), claim_rule(410)});
  auto p = start_paired();
  expect_config_and_pairing(*p, expires);
  auto code = p->wait_exit();
  EXPECT_EQ(code, 1) << p->err();
  auto lines = p->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], fatal_line("the pairing is no longer claimable (expired or already used)"));
  EXPECT_EQ(p->err().find(kDeviceSecret), std::string::npos);
}

TEST_F(ServicePairingRun, ACodeThatExpiresDuringTheFirstWaitIsNotPolled) {
  const std::string expires = in_seconds(2);
  serve({start_rule(expires, "3"), claim_rule(200)});
  auto p = start_paired();
  expect_config_and_pairing(*p, expires);
  EXPECT_EQ(p->wait_exit(), 1) << p->err();
  auto lines = p->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], fatal_line("the pairing code expired before it was approved"));
  EXPECT_EQ(claims(), 0u);
}

TEST_F(ServicePairingRun, StoppedWhilePairingEndsWell) {
  const std::string expires = in_seconds(600);
  struct Case {
    std::string interval;
    bool by_signal;
  };
  // The longest interval would overflow a clock's duration.
  const Case cases[] = {{"30", false}, {"18446744073709551615", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    serve({start_rule(expires, c.interval)});
    auto p = start_paired();
    expect_config_and_pairing(*p, expires);
    if (c.by_signal)
      p->signal(SIGTERM);
    else
      p->close_stdin();
    EXPECT_EQ(p->wait_exit(), 0) << p->err();
    EXPECT_EQ(p->lines().size(), 2u);
    EXPECT_EQ(claims(), 0u);
  }
}

}  // namespace
}  // namespace tessild::cli
