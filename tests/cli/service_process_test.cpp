// `tessild service` run as the built program with a temporary HOME: the
// setup options, pairing and shutdown, against the fake service on
// loopback where a service is needed.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/npm_adapter.hpp"
#include "api/stream_query.hpp"
#include "cli/service_output.hpp"
#include "cli/service_process.hpp"
#include "cli/support.hpp"
#include "config/instance_lock.hpp"
#include "daemon/probe_admission.hpp"
#include "fakes/process_probe.hpp"
#include "platform/process.hpp"
#include "support/count_of.hpp"
#include "support/fake_service.hpp"
#include "support/sdk_agent.hpp"
#include "support/serving_scenario.hpp"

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
using test_support::count_of;
using test_support::FakeService;
using test_support::Json;

constexpr std::string_view kTokenPrefix = TESSILD_TEST_TOKEN_PREFIX;
const std::string FAKE_ACP_AGENT_PROGRAM = TESSILD_FAKE_ACP_AGENT;
const std::string FAKE_AGENT_PROGRAM = TESSILD_FAKE_AGENT;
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
  const std::string existing_text =
      "[harness]\ncommand = \"hermes\"\nargs = [\"acp\"]\n\n[workspace]\npath = \"/\"\n";
  write_file(default_config(), existing_text);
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
    EXPECT_EQ(read_file(default_config()), existing_text);
  }
}

// npm's failure is the fatal line, after the config and the install's start.
TEST_F(ServiceMode, AFailedAdapterInstallIsFatalWithNpmsText) {
  write_program(bin() / "claude", "#!/bin/sh\nexit 0\n");
  fs::create_symlink(TESSILD_FAKE_NPM, bin() / "npm");
  const std::string package(agent::kClaudeCodeAdapter.package);
  const fs::path launcher =
      home() / ".tessild" / "adapters" / agent::npm_adapter_bin_path(agent::kClaudeCodeAdapter);
  struct Case {
    std::string exit_code;
    std::string message;
  };
  const Case cases[] = {
      {"1", "npm install " + package + " failed: npm ERR! gone"},
      {"0", "npm install " + package + " produced no " + launcher.string()},
  };
  const fs::path ws = home() / "ws";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    fs::remove_all(home() / ".tessild");
    auto p = start({"--agent", "claude-code", "--workspace", ws.string()},
                   {.env = {{"FAKE_NPM_EXIT", c.exit_code},
                            {"FAKE_NPM_STDERR", "npm ERR! one\\nnpm ERR! gone\\n"}}});
    auto code = p->wait_exit();
    ASSERT_TRUE(code) << p->err();
    EXPECT_EQ(*code, 1) << p->err();
    const auto lines = p->lines();
    ASSERT_EQ(lines.size(), 3u) << p->err();
    EXPECT_EQ(lines[1], R"({"event":"installing_adapter","package":)" + json_text(package) + "}");
    EXPECT_EQ(lines[2], fatal_line(c.message));
    EXPECT_NE(p->err().find("tessild service: " + c.message), std::string::npos) << p->err();
  }
}

// Whatever name reaches the file, a symlink elsewhere included, the second
// process meets the first one's lock.
TEST_F(ServiceMode, ASecondProcessOnTheSameFileIsRefused) {
  write_program(bin() / "hermes");
  write_file(default_config(),
             "[harness]\ncommand = \"hermes\"\nargs = [\"acp\"]\n\n[workspace]\npath = \"/\"\n");
  const fs::path link = dir_ / "elsewhere" / "linked.toml";
  fs::create_directories(link.parent_path());
  fs::create_symlink(default_config(), link);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    fs::path named;
  };
  const Case cases[] = {
      {"the same path", {}, default_config()},
      {"a symlink", {"--config", link.string()}, link},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = start({});
    ASSERT_TRUE(first->wait_for_line(1)) << first->err();

    auto second = start(c.args);
    expect_failure(*second, "another tessild is already running with " + c.named.string());
    EXPECT_FALSE(first->wait_exit(100ms));
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait_exit(), 0) << first->err();
    EXPECT_EQ(first->lines().size(), 1u);
  }
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "linked.toml.lock"));
}

// A --config link that loops, or dangles into a missing directory, fails
// at the lock with its cause in the event, before the setup options make
// anything.
TEST_F(ServiceMode, BadConfigLinksFailAtTheLockAndMakeNothing) {
  write_program(bin() / "hermes");
  const fs::path links = dir_ / "links";
  fs::create_directories(links);
  fs::create_symlink("l2", links / "l1");
  fs::create_symlink("l1", links / "l2");
  fs::create_symlink(dir_ / "far" / "away" / "tessild.toml", links / "dangling");
  const fs::path workspace = dir_ / "ws";
  const std::vector<std::string> setup = {"--agent", "hermes", "--workspace", workspace.string()};
  const std::string loop = std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
  const std::string missing = std::make_error_code(std::errc::no_such_file_or_directory).message();
  struct Case {
    const char* name;
    fs::path given;
    bool with_setup;
    fs::path named;  // by the sentence
    std::string cause;
  };
  const fs::path far_lock = dir_ / "far" / "away" / "tessild.toml.lock";
  const Case cases[] = {
      {"a loop", links / "l1", false, links / "l1", loop},
      {"a loop with the setup options", links / "l1", true, links / "l1", loop},
      {"a dangling link", links / "dangling", false, far_lock, missing},
      {"a dangling link with the setup options", links / "dangling", true, far_lock, missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--config", c.given.string()};
    if (c.with_setup) args.insert(args.end(), setup.begin(), setup.end());
    auto p = start(args);
    auto code = p->wait_exit();
    ASSERT_TRUE(code) << p->err();
    EXPECT_EQ(*code, 1) << p->err();
    const std::string sentence = "could not lock " + c.named.string();
    EXPECT_EQ(p->lines(), std::vector<std::string>{fatal_line(sentence + ": " + c.cause)})
        << p->err();
    EXPECT_NE(p->err().find("tessild service: " + sentence), std::string::npos) << p->err();
    EXPECT_NE(p->err().find(c.cause), std::string::npos) << p->err();
  }
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(links)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dangling", "l1", "l2"}));
  EXPECT_FALSE(fs::exists(dir_ / "far"));
  EXPECT_FALSE(fs::exists(workspace));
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

  std::unique_ptr<ServiceProcess> start_paired() { return start_paired_with({}); }
  std::unique_ptr<ServiceProcess> start_paired_with(ServiceProcessOptions options) {
    return start({"--config", config_path().string()}, std::move(options));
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

// A code holding control characters is no code to announce: the start
// fails as an unreadable answer, and neither the code nor its bytes reach
// standard output or the report.
TEST_F(ServicePairingRun, ACodeWithControlCharactersIsFatalAndNeverAnnounced) {
  Json start = start_rule(in_seconds(600), "1");
  const std::string body = start["body"];
  start["body"] = std::string(body).replace(body.find("K7-QX"), 5, R"(K7\u001b]52;c;SGk=\u0007)");
  serve({start, claim_rule(200)});
  auto p = start_paired();
  EXPECT_EQ(p->wait_exit(), 1) << p->err();
  auto lines = p->lines();
  ASSERT_EQ(lines.size(), 2u) << p->err();
  EXPECT_NE(lines[0].find(R"("event":"config")"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], fatal_line("could not read the pairing the service created"));
  EXPECT_NE(p->err().find("the pairing code holds the control character U+001B"), std::string::npos)
      << p->err();
  EXPECT_EQ(p->err().find('\x1b'), std::string::npos) << p->err();
  EXPECT_EQ(claims(), 0u);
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

// A configuration directory that refuses the save: the pairing is never
// started at the service, and the event says why. Root would write there
// all the same; the program runs without that override.
TEST_F(ServicePairingRun, AnUnsavableConfigStartsNoPairing) {
  serve({start_rule(in_seconds(600), "1"), claim_rule(200)});
  // The lock file exists already, as after any earlier run.
  ASSERT_TRUE(config::acquire_instance_lock(config_path()));
  fs::permissions(dir_.path(), static_cast<fs::perms>(0500));
  auto p = start_paired_with({.without_permission_overrides = true});
  auto code = p->wait_exit();
  fs::permissions(dir_.path(), static_cast<fs::perms>(0700));
  ASSERT_TRUE(code) << p->err();
  if (*code == 125) GTEST_SKIP() << "root's permission overrides cannot be dropped here";
  EXPECT_EQ(*code, 1) << p->err();
  const auto lines = p->lines();
  ASSERT_EQ(lines.size(), 2u) << p->err();
  EXPECT_NE(lines[0].find(R"("event":"config")"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], fatal_line("cannot save the config at " + config_path().string() + ": " +
                                 std::make_error_code(std::errc::permission_denied).message()));
  for (auto& r : fake_->requests())
    EXPECT_EQ(r["target"].get<std::string>().find("harness-pairings"), std::string::npos)
        << r.dump();
}

// The main road: a paired file, the fake service as storage, API and
// gateway on one port, and an ACP agent.
using test_support::kServedHarnessId;
constexpr std::string_view kBoundBot = test_support::kBoundBotId;
using test_support::kOpenedSessionId;
constexpr std::string_view kMcpSecret = "mcp_header_secret_value";
using test_support::kMentioningUser;

std::string harness_token() {
  return std::string(kTokenPrefix) + "harness_token_secret";
}

// TOML literal strings: no escapes, so JSON goes in as it is.
std::string toml_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", '" : "'") + items[i] + "'";
  return out + "]";
}

// The serving core's rules, and the session calls a mention makes.
Json main_road_rules() {
  Json rules = test_support::serving_core_rules();
  for (auto& rule : test_support::session_call_rules()) rules.push_back(rule);
  return rules;
}

using test_support::mention_event;

std::optional<std::string> header(const Json& request, std::string_view name) {
  for (const auto& h : request["headers"]) {
    std::string key = h[0].get<std::string>();
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    if (key == name) return h[1].get<std::string>();
  }
  return std::nullopt;
}

const std::string kConfigOptions =
    R"([{"id":"model","name":"Model","type":"select","currentValue":"small",)"
    R"("options":[{"value":"small","name":"Small"}]}])";

class MainRoad : public ServiceMode {
 protected:
  // The fake ACP agent: a pid file per instance and one per descendant (in
  // its group, in a session of its own, a double-forked daemon), its input
  // recorded, answers to the session's three requests.
  std::vector<std::string> fake_agent_args() const {
    return {
        "pids",
        pids_dir().string(),
        "grandchild",
        pids_dir().string(),
        "session",
        pids_dir().string(),
        "daemon",
        pids_dir().string(),
        "record",
        record().string(),
        "answer",
        "initialize",
        R"({"protocolVersion":1,"agentCapabilities":{}})",
        "answer",
        "session/new",
        R"({"sessionId":"s-1","configOptions":)" + kConfigOptions + "}",
        "notify",
        "session/prompt",
        R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-1",)"
        R"("update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}}}}\n)",
        R"({"stopReason":"end_turn"})"};
  }

  void serve(const std::string& command, const std::vector<std::string>& args,
             Json rules = main_road_rules()) {
    fs::create_directories(pids_dir());
    fs::create_directories(workspace());
    fake_.emplace(test_support::FAKE_SERVICE_PROGRAM,
                  test_support::FakeServiceOptions{Json{{"rules", std::move(rules)}}});
    write_file(
        config_path(),
        fmt::format("[harness]\ncommand = '{}'\nargs = {}\n\n[workspace]\npath = '{}'\n\n"
                    "[tessil]\napi_url = '{}'\nstorage_url = '{}'\nweb_url = '{}'\n\n"
                    "[credentials]\nharness_id = '{}'\ntoken = '{}'\n",
                    command, toml_list(args), workspace().string(), fake_->url("/api"),
                    fake_->url("/storage"), fake_->url("/web"), kServedHarnessId, harness_token()));
  }

  fs::path config_path() const { return dir_ / "tessild.toml"; }
  fs::path workspace() const { return dir_ / "ws"; }
  fs::path pids_dir() const { return dir_ / "pids"; }
  fs::path record() const { return dir_ / "agent-input"; }

  std::unique_ptr<ServiceProcess> start_serving(ServiceProcessOptions options = {}) {
    return start({"--config", config_path().string()}, std::move(options));
  }

  // Waits for `config` and `running`, and checks them.
  void expect_running(ServiceProcess& p) {
    auto config = p.wait_for_line(1);
    ASSERT_TRUE(config) << p.err();
    EXPECT_EQ(*config, R"({"event":"config","path":)" + json_text(config_path().string()) +
                           R"(,"agent_id":null,"agent_name":null,"workspace":)" +
                           json_text(workspace().string()) + R"(,"paired":true,"web_url":)" +
                           json_text(fake_->url("/web")) + "}");
    auto running = p.wait_for_line(2);
    ASSERT_TRUE(running) << p.err();
    EXPECT_EQ(*running,
              R"({"event":"running","harness_id":")" + std::string(kServedHarnessId) + R"("})");
  }

  // The text frames the machine sent, parsed; waits for at least `n`.
  std::vector<Json> frames(std::size_t n) const {
    std::vector<Json> out;
    const auto until = std::chrono::steady_clock::now() + test::scaled(15s);
    do {
      out.clear();
      for (auto& e : fake_->events("frame"))
        if (e["opcode"] == 1) out.push_back(Json::parse(e["payload"].get<std::string>()));
      if (out.size() >= n) break;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return out;
  }

  void send(const std::string& text) { fake_->command({{"cmd", "ws_send"}, {"text", text}}); }

  // Waits until `want` frames match, and gives how many do.
  std::size_t count_frames(const std::function<bool(const Json&)>& match, std::size_t want,
                           std::chrono::milliseconds limit = 15s) const {
    const auto until = std::chrono::steady_clock::now() + test::scaled(limit);
    for (;;) {
      std::size_t n = 0;
      for (auto& frame : frames(0)) n += match(frame);
      if (n >= want || std::chrono::steady_clock::now() >= until) return n;
      std::this_thread::sleep_for(20ms);
    }
  }

  // Waits for `n` pid files of the kind: an agent writes its own once it
  // runs, which can be after the bridge announced it.
  std::size_t wait_for_pids(std::string_view kind, std::size_t n) const {
    const auto until = std::chrono::steady_clock::now() + test::scaled(5s);
    while (agent_pids(kind).size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    return agent_pids(kind).size();
  }

  // The pids the agent instances and their descendants wrote.
  std::vector<pid_t> agent_pids(std::string_view kind) const {
    return fakes::pids_in(pids_dir(), kind);
  }

  // The agents' and all their descendants'.
  std::vector<pid_t> all_agent_pids() const {
    std::vector<pid_t> out;
    for (auto kind : kAgentKinds)
      for (pid_t pid : agent_pids(kind)) out.push_back(pid);
    return out;
  }

  static constexpr std::string_view kAgentKinds[] = {"agent-", "grandchild-", "session-",
                                                     "daemon-"};

  // The ACP session as the gateway drives it, checked frame by frame.
  void drive_session(ServiceProcess& p) {
    auto first = frames(1);
    ASSERT_FALSE(first.empty()) << p.err();
    EXPECT_EQ(first[0], Json::parse(R"({"type":"event","event":"acp_ready"})"));

    send(
        R"({"type":"acp","jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1}})");
    auto after_init = frames(2);
    ASSERT_EQ(after_init.size(), 2u) << p.err();
    EXPECT_EQ(after_init[1]["type"], "acp");
    EXPECT_EQ(after_init[1]["id"], 1);
    EXPECT_TRUE(after_init[1].contains("result")) << after_init[1].dump();

    send(R"({"type":"acp","jsonrpc":"2.0","id":2,"method":"session/new","params":{"cwd":")" +
         workspace().string() +
         R"(","mcpServers":[{"type":"http","name":"tessil","url":"http://127.0.0.1:9/mcp",)"
         R"("headers":[{"name":"authorization","value":")" +
         std::string(kMcpSecret) + R"("}]}]}})");
    auto after_new = frames(3);
    ASSERT_EQ(after_new.size(), 3u) << p.err();
    EXPECT_EQ(after_new[2]["id"], 2);
    EXPECT_TRUE(after_new[2].contains("result")) << after_new[2].dump();

    send(R"({"type":"acp","jsonrpc":"2.0","id":3,"method":"session/prompt","params":)"
         R"({"sessionId":")" +
         after_new[2]["result"].value("sessionId", std::string("s-1")) +
         R"(","prompt":[{"type":"text","text":"please look"}]}})");
    auto after_prompt = frames(5);
    ASSERT_EQ(after_prompt.size(), 5u) << p.err();
    EXPECT_EQ(after_prompt[3]["type"], "acp");
    EXPECT_EQ(after_prompt[3]["method"], "session/update");
    EXPECT_EQ(after_prompt[4]["id"], 3);
    EXPECT_TRUE(after_prompt[4].contains("result")) << after_prompt[4].dump();

    send(R"({"type":"modelProbeRequest"})");
    auto after_probe = frames(6);
    ASSERT_EQ(after_probe.size(), 6u) << p.err();
    EXPECT_EQ(after_probe[5]["type"], "modelProbeResponse");
    EXPECT_EQ(after_probe[5]["result"]["status"], "available") << after_probe[5].dump();
    probe_options_ = after_probe[5]["result"]["configOptions"];
  }

  // A pushed mention opens a session as the mentioning user, then prompts it.
  void expect_mention_handled(ServiceProcess& p) {
    auto stream = fake_->wait_for(
        [](const Json& e) {
          return e["event"] == "request" &&
                 e["target"].get<std::string>().starts_with("/storage/webhook/events/stream");
        },
        test::scaled(10s));
    ASSERT_TRUE(stream) << p.err();
    const std::string filters = api::stream::write_stream_filters(
        api::stream::build_stream_filters(std::vector<std::string>{std::string(kBoundBot)}));
    EXPECT_EQ(
        (*stream)["target"].get<std::string>(),
        "/storage/webhook/events/stream?scope=user&filters=" + api::stream::form_encode(filters));
    ASSERT_TRUE(p.wait_for_err("connected to the agent-trigger event stream")) << p.err();

    fake_->command({{"cmd", "stream"}, {"events", Json::array({{{"data", mention_event()}}})}});
    auto control = fake_->wait_for(
        [](const Json& e) {
          return e["event"] == "request" && e["target"].get<std::string>().ends_with("/control");
        },
        test::scaled(10s));
    ASSERT_TRUE(control) << p.err();
    std::optional<Json> create;
    for (auto& r : fake_->requests())
      if (r["target"] == "/api/agent-sessions") create = r;
    ASSERT_TRUE(create);
    EXPECT_LT((*create)["seq"].get<int>(), (*control)["seq"].get<int>());
    EXPECT_EQ(header(*create, "x-tessil-harness-for-tessil-user-id"), std::string(kMentioningUser));
    const std::string id = Json::parse((*create)["body"].get<std::string>())["id"];
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '5') << id;  // a name-based (version 5) id
    EXPECT_EQ((*control)["target"],
              "/api/agent-sessions/" + std::string(kOpenedSessionId) + "/control");
  }

  void expect_no_secret(ServiceProcess& p) {
    const std::string err = p.err();
    EXPECT_EQ(err.find(harness_token()), std::string::npos);
    EXPECT_EQ(err.find(kMcpSecret), std::string::npos);
    for (auto& line : p.lines()) {
      EXPECT_EQ(line.find(harness_token()), std::string::npos);
      EXPECT_EQ(line.find(kMcpSecret), std::string::npos);
    }
  }

  // Stopped well: status 0 in time, "daemon stopped", nothing more on
  // standard output, every agent process gone and the lock free.
  void expect_stopped_well(ServiceProcess& p, std::size_t lines = 2) {
    const auto began = std::chrono::steady_clock::now();
    auto code = p.wait_exit(10s);
    ASSERT_TRUE(code) << p.err();
    EXPECT_EQ(*code, 0) << p.err();
    EXPECT_LT(std::chrono::steady_clock::now() - began, test::scaled(10s));
    EXPECT_NE(p.err().find("daemon stopped"), std::string::npos) << p.err();
    EXPECT_EQ(p.lines().size(), lines);
    EXPECT_EQ(fakes::alive_after(all_agent_pids(), test::scaled(1s)), std::vector<pid_t>{});
    auto again = start_serving({.stdin_null = true});
    EXPECT_EQ(again->wait_exit(), 0) << again->err();
    for (auto& line : again->lines()) EXPECT_EQ(line.find("fatal"), std::string::npos) << line;
  }

  std::optional<FakeService> fake_;
  Json probe_options_;
};

TEST_F(MainRoad, ServesAMentionAndRelaysTheSessionWithTheFakeAgent) {
  serve(FAKE_ACP_AGENT_PROGRAM, fake_agent_args());
  auto p = start_serving();
  expect_running(*p);
  ASSERT_TRUE(p->wait_for_err("daemon listening for agent triggers over SSE")) << p->err();
  expect_mention_handled(*p);
  drive_session(*p);
  EXPECT_EQ(Json::parse(kConfigOptions), probe_options_);

  // The runtime note stands first in the prompt the agent read.
  std::optional<Json> prompt;
  for (std::size_t i = 0; i < 100 && !prompt; ++i) {
    std::istringstream in(read_file(record()));
    for (std::string line; std::getline(in, line);)
      if (line.find("\"session/prompt\"") != std::string::npos) prompt = Json::parse(line);
    if (!prompt) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(prompt);
  const auto& blocks = (*prompt)["params"]["prompt"];
  ASSERT_EQ(blocks.size(), 2u) << prompt->dump();
  EXPECT_NE(blocks[0]["text"].get<std::string>().find(workspace().string()), std::string::npos)
      << blocks[0].dump();
  EXPECT_EQ(blocks[1]["text"], "please look");

  // The prompt's agent and the probe's, each with its grandchild.
  EXPECT_EQ(agent_pids("agent-").size(), 2u);
  EXPECT_EQ(agent_pids("grandchild-").size(), 2u);
  expect_no_secret(*p);
  p->close_stdin();
  expect_stopped_well(*p);
}

// The zip reader's library, and those it pulls in, are mapped only to read
// a release archive: a daemon that serves a mention holds none of them.
TEST_F(MainRoad, AServingDaemonMapsNoZipReader) {
  serve(FAKE_ACP_AGENT_PROGRAM, fake_agent_args());
  auto p = start_serving();
  expect_running(*p);
  expect_mention_handled(*p);
  const std::string maps = read_file("/proc/" + std::to_string(p->pid()) + "/maps");
  ASSERT_NE(maps.find("libc.so.6"), std::string::npos) << maps;
  for (const char* library : {"libarchive.so", "libxml2.so", "libicuuc.so"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  p->close_stdin();
  expect_stopped_well(*p);
}

TEST_F(MainRoad, RelaysTheSessionWithTheSdkAgent) {
  std::string why_not;
  auto sdk = test_support::find_sdk_agent(why_not);
  ASSERT_TRUE(sdk) << why_not;
  serve(sdk->node.string(), {sdk->script.string()});
  auto p = start_serving();
  expect_running(*p);
  drive_session(*p);
  std::vector<std::string> ids;
  for (auto& option : probe_options_) ids.push_back(option["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"model", "fast", "effort"}));
  expect_no_secret(*p);
  p->signal(SIGTERM);
  expect_stopped_well(*p);
}

TEST_F(MainRoad, EachStopEndsEveryAgentProcessWithStatusZero) {
  struct Case {
    const char* name;
    int signal;  // 0: standard input closed
  };
  const Case cases[] = {
      {"stdin closed", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(pids_dir());
    serve(FAKE_ACP_AGENT_PROGRAM, fake_agent_args());
    auto p = start_serving();
    expect_running(*p);
    ASSERT_FALSE(frames(1).empty()) << p->err();
    send(R"({"type":"modelProbeRequest"})");
    auto probed = frames(2);
    ASSERT_EQ(probed.size(), 2u) << p->err();
    EXPECT_EQ(probed[1]["result"]["status"], "available") << probed[1].dump();
    ASSERT_EQ(wait_for_pids("grandchild-", 2), 2u) << p->err();
    if (c.signal)
      p->signal(c.signal);
    else
      p->close_stdin();
    expect_stopped_well(*p);
  }
}

// Every probe is an agent process of its own: a gateway that asks fifty
// times at once gets a few at a time, and an answer to each request.
TEST_F(MainRoad, ModelProbesRunAFewAtATimeAndEachRequestIsAnswered) {
  serve(FAKE_ACP_AGENT_PROGRAM,
        {"pids", pids_dir().string(), "answer", "initialize",
         R"({"protocolVersion":1,"agentCapabilities":{}})", "sleep", "150", "answer", "session/new",
         R"({"sessionId":"s-1","configOptions":[]})"});
  auto p = start_serving();
  expect_running(*p);
  ASSERT_FALSE(frames(1).empty()) << p->err();
  ASSERT_EQ(wait_for_pids("agent-", 1), 1u) << p->err();
  constexpr std::size_t kRequests = 50;
  for (std::size_t i = 0; i < kRequests; ++i) send(R"({"type":"modelProbeRequest"})");

  std::size_t most_alive = 0;
  std::vector<Json> answers;
  const auto until = std::chrono::steady_clock::now() + test::scaled(30s);
  while (answers.size() < kRequests && std::chrono::steady_clock::now() < until) {
    std::size_t alive = 0;
    for (pid_t pid : agent_pids("agent-")) alive += fakes::alive(pid);
    most_alive = std::max(most_alive, alive);
    answers.clear();
    for (auto& frame : frames(0))
      if (frame["type"] == "modelProbeResponse") answers.push_back(frame["result"]);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(answers.size(), kRequests) << p->err();
  // The run's own agent and at most two probes.
  EXPECT_LE(most_alive, 1 + daemon::kModelProbesAtOnce);
  EXPECT_GE(most_alive, 2u);
  std::size_t available = 0;
  for (auto& answer : answers) {
    if (answer["status"] == "available") {
      ++available;
      continue;
    }
    EXPECT_EQ(answer, Json::parse(R"({"status":"error",)"
                                  R"("message":"the ACP model probe process failed"})"));
  }
  // Those beyond the waiting room are refused; a probe that ends while the
  // requests still come makes room for one more.
  EXPECT_GE(available, daemon::kModelProbesAtOnce + daemon::kModelProbesWaiting);
  p->close_stdin();
  expect_stopped_well(*p);
}

// The most memory the process has held so far, in MiB, as the kernel counts.
std::size_t peak_rss_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) / 1024;
  return 0;
}

// What an agent or a gateway floods the process with may cost it no more
// than its limits: the flood is several times the bound checked here. The
// sanitized build keeps freed memory aside, so only its report counts there.
// A stalled link may cost no more than the program's own memory and its
// bounds: the link's backlog, the agent's output queue and the few lines in
// hand (about 8 MiB with 1 MiB lines), with room for the allocator.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kFloodPeakMib = 2048;
constexpr std::size_t kStallPeakMib = 2048;
#else
constexpr std::size_t kFloodPeakMib = 200;
constexpr std::size_t kStallPeakMib = 64;
#endif

TEST_F(MainRoad, AnOverlongAgentLineIsDroppedAndTheLinkStaysUp) {
  const std::string after = R"({"jsonrpc":"2.0","method":"after","params":{}})";
  serve(FAKE_AGENT_PROGRAM, {"outfill", std::to_string(std::size_t{300} << 20), "out",
                             "\\n" + after + "\\n", "sleep", "60000"});
  auto p = start_serving();
  expect_running(*p);
  auto is_after = [](const Json& frame) { return frame.value("method", "") == "after"; };
  ASSERT_EQ(count_frames(is_after, 1, 30s), 1u) << p->err();
  const std::size_t peak = peak_rss_mib(p->pid());
  EXPECT_LT(peak, kFloodPeakMib);
  const std::string err = p->err();
  EXPECT_EQ(count_of(err, "dropping an agent output line over the length limit"), 1u) << err;
  // One link, one run all along.
  EXPECT_EQ(count_of(err, "harness bridge starting"), 1u) << err;
  EXPECT_EQ(err.find("harness bridge ended"), std::string::npos) << err;
  p->close_stdin();
  expect_stopped_well(*p);
  std::cout << "[ peak RSS ] overlong line: " << peak << " MiB\n";
}

TEST_F(MainRoad, AnAgentThatStopsReadingItsInputIsReplacedByAFreshOne) {
  serve(FAKE_AGENT_PROGRAM, {"sleep", "60000"});
  auto p = start_serving();
  expect_running(*p);
  ASSERT_FALSE(frames(1).empty()) << p->err();
  const int connection = fake_->events("upgrade").back()["connection"];
  // 4 MiB a message, past what the agent's input may hold.
  for (int i = 0; i < 24; ++i) {
    try {
      fake_->command({{"cmd", "ws_send"},
                      {"connection", connection},
                      {"text", R"({"type":"acp","jsonrpc":"2.0","method":"flood","params":{"d":")"},
                      {"fill", 4 << 20},
                      {"text_after", R"("}})"}});
    } catch (const std::runtime_error&) {
      break;  // that link is gone already
    }
  }
  ASSERT_TRUE(p->wait_for_err("the agent stopped reading its standard input")) << p->err();
  // The bridge starts again by its back-off, on a new link.
  auto is_ready = [](const Json& frame) { return frame.value("event", "") == "acp_ready"; };
  EXPECT_EQ(count_frames(is_ready, 2), 2u) << p->err();
  const std::size_t peak = peak_rss_mib(p->pid());
  EXPECT_LT(peak, kFloodPeakMib);
  const std::string err = p->err();
  EXPECT_EQ(count_of(err, "the agent stopped reading its standard input"), 1u) << err;
  EXPECT_NE(err.find("WARN"), std::string::npos) << err;
  p->close_stdin();
  expect_stopped_well(*p);
  std::cout << "[ peak RSS ] input flood: " << peak << " MiB\n";
}

// What the bridge keeps of the gateway's requests has its bound: 600
// sessions asked for with a 1 MiB path and never answered cost it no more
// than a few messages in flight, and each one not kept is said. The agent
// answers a mark after each batch, so its input never holds more than one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kUnansweredPeakMib = 2048;
#else
constexpr std::size_t kUnansweredPeakMib = 256;
#endif

TEST_F(MainRoad, UnansweredSessionsWithHugePathsAreNotKept) {
  constexpr int kSessions = 600;
  constexpr int kBatch = 20;
  std::vector<std::string> args;
  for (int k = 0; k < kSessions / kBatch; ++k)
    args.insert(args.end(), {"answer", "mark/" + std::to_string(k), "{}"});
  // Then a session as usual, whose prompt still gets the note.
  args.insert(args.end(),
              {"record", record().string(), "answer", "session/new", R"({"sessionId":"s-1"})",
               "answer", "session/prompt", R"({"stopReason":"end_turn"})"});
  serve(FAKE_ACP_AGENT_PROGRAM, args);
  auto p = start_serving();
  expect_running(*p);
  ASSERT_FALSE(frames(1).empty()) << p->err();
  for (int k = 0; k < kSessions / kBatch; ++k) {
    for (int j = 1; j <= kBatch; ++j) {
      const std::string id = std::to_string(k * kBatch + j);
      fake_->command({{"cmd", "ws_send"},
                      {"text", R"({"type":"acp","jsonrpc":"2.0","id":)" + id +
                                   R"(,"method":"session/new","params":{"mcpServers":[],"cwd":"/)"},
                      {"fill", std::size_t{1} << 20},
                      {"text_after", R"("}})"}});
    }
    const std::string mark = "m" + std::to_string(k);
    send(R"({"type":"acp","jsonrpc":"2.0","id":")" + mark + R"(","method":"mark/)" +
         std::to_string(k) + R"(","params":{}})");
    auto is_mark = [&](const Json& frame) { return frame.value("id", Json()) == mark; };
    ASSERT_EQ(count_frames(is_mark, 1, 30s), 1u) << p->err();
  }
  send(R"({"type":"acp","jsonrpc":"2.0","id":"new","method":"session/new","params":{"cwd":")" +
       workspace().string() + R"(","mcpServers":[]}})");
  auto is_new = [](const Json& frame) { return frame.value("id", Json()) == "new"; };
  ASSERT_EQ(count_frames(is_new, 1), 1u) << p->err();
  send(R"({"type":"acp","jsonrpc":"2.0","id":"p","method":"session/prompt","params":)"
       R"({"sessionId":"s-1","prompt":[{"type":"text","text":"please look"}]}})");
  auto is_prompt = [](const Json& frame) { return frame.value("id", Json()) == "p"; };
  ASSERT_EQ(count_frames(is_prompt, 1), 1u) << p->err();
  const std::string recorded = read_file(record());
  const auto prompt_at = recorded.find(R"("method":"session/prompt")");
  ASSERT_NE(prompt_at, std::string::npos) << recorded;
  EXPECT_NE(recorded.find("<tessild-runtime>", prompt_at), std::string::npos) << recorded;
  const std::size_t peak = peak_rss_mib(p->pid());
  EXPECT_LT(peak, kUnansweredPeakMib);
  const std::string err = p->err();
  // Said at each doubling of the count: 1, 2, 4, ... 512.
  EXPECT_EQ(count_of(err, "not keeping an entry over the size limit"),
            std::size_t(std::bit_width(unsigned{kSessions})));
  EXPECT_NE(err.find("table=sessions awaiting an answer bytes="), std::string::npos)
      << err.substr(0, 2000);
  EXPECT_NE(err.find("refused=512"), std::string::npos) << err.substr(0, 2000);
  // One link, one run all along.
  EXPECT_EQ(count_of(err, "harness bridge starting"), 1u);
  p->close_stdin();
  expect_stopped_well(*p);
  std::cout << "[ peak RSS ] unanswered sessions: " << peak << " MiB\n";
}

// The runtime rule of the main road, changed in place.
Json with_runtime_rule(const std::function<void(Json&)>& change) {
  Json rules = main_road_rules();
  for (auto& rule : rules)
    if (rule.value("path", "") == "/api/runtime/ws") change(rule);
  return rules;
}

// A gateway that reads nothing while the agent floods: the link holds its
// bound, the agent waits on its own pipe, and the link whose write stands
// still is dropped as a silent peer would be; a fresh run follows.
TEST_F(MainRoad, AGatewayThatStopsReadingHoldsTheAgentBackAndIsDropped) {
  serve(FAKE_AGENT_PROGRAM, {"flood", std::to_string(1 << 20)},
        with_runtime_rule([](Json& rule) { rule["reading"] = false; }));
  auto p = start_serving();
  expect_running(*p);
  const auto upgrade = fake_->wait_for_event("upgrade", test::scaled(10s));
  ASSERT_TRUE(upgrade) << p->err();
  // From the fake's stamp, on the same monotonic clock, taken before it
  // accepts: the test itself may see the event late.
  const std::chrono::steady_clock::time_point upgraded(
      std::chrono::nanoseconds((*upgrade)["ns"].get<std::int64_t>()));
  const std::string dropped = "closing a WebSocket that stopped answering pings";
  ASSERT_TRUE(p->wait_for_err(dropped, 20s)) << p->err();
  const auto took = std::chrono::steady_clock::now() - upgraded;
  const std::size_t peak = peak_rss_mib(p->pid());
  // More than 5 whole seconds of a write that moves nothing, then a look.
  EXPECT_GE(took, 6s);
  EXPECT_LT(took, test::scaled(8s));
  EXPECT_LT(peak, kStallPeakMib);
  const auto until = std::chrono::steady_clock::now() + test::scaled(10s);
  while (count_of(p->err(), "harness bridge starting") < 2 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  const std::string err = p->err();
  EXPECT_EQ(count_of(err, "harness bridge starting"), 2u) << err;
  EXPECT_EQ(count_of(err, dropped), 1u) << err;
  // What the agent wrote and the peer never took is said, not lost in silence.
  EXPECT_NE(err.find("the link ended before sending what it held for the peer"), std::string::npos)
      << err;
  p->close_stdin();
  expect_stopped_well(*p);
  std::cout << "[ peak RSS ] stalled gateway: " << peak << " MiB, dropped after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

TEST_F(MainRoad, AnOversizedMessageIsRefusedWithCloseTooBig) {
  // The first link gets a message of 100 MB from a gateway that sends it
  // whole before it reads again; the next one is as usual.
  Json rules = main_road_rules();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].value("path", "") != "/api/runtime/ws") continue;
    Json big = rules[i];
    big["times"] = 1;
    big["reads_between_writes"] = true;
    big["send"] =
        Json::array({{{"text", R"({"type":"acp","jsonrpc":"2.0","method":"m","params":{"d":")"},
                      {"fill", 100'000'000},
                      {"text_after", R"("}})"}}});
    rules.insert(rules.begin() + static_cast<std::ptrdiff_t>(i), big);
    break;
  }
  serve(FAKE_AGENT_PROGRAM, {"sleep", "60000"}, rules);
  auto p = start_serving();
  expect_running(*p);
  auto close = fake_->wait_for(
      [](const Json& e) { return e["event"] == "frame" && e["opcode"] == 8; }, test::scaled(20s));
  ASSERT_TRUE(close) << p->err();
  EXPECT_EQ((*close)["code"], 1009) << close->dump();
  // Its side was not reset under it: it heard the Close.
  auto closed = fake_->wait_for_event("ws_closed", test::scaled(10s));
  ASSERT_TRUE(closed) << p->err();
  EXPECT_EQ((*closed)["code"], 1009) << closed->dump();
  ASSERT_TRUE(p->wait_for_err("closing a WebSocket whose message is over the size limit"))
      << p->err();
  EXPECT_NE(p->err().find("limit_bytes=67108864"), std::string::npos) << p->err();
  // The bridge starts again by its back-off, on a new link.
  auto is_ready = [](const Json& frame) { return frame.value("event", "") == "acp_ready"; };
  EXPECT_EQ(count_frames(is_ready, 2), 2u) << p->err();
  p->close_stdin();
  expect_stopped_well(*p);
}

TEST_F(MainRoad, TheGuardKilledFromOutsideIsReportedAsSuch) {
  serve(FAKE_AGENT_PROGRAM, {"pid", (pids_dir() / "agent-1").string(), "sleep", "60000"});
  auto p = start_serving();
  expect_running(*p);
  ASSERT_EQ(wait_for_pids("agent-", 1), 1u) << p->err();
  const pid_t agent = agent_pids("agent-").front();
  std::ifstream stat("/proc/" + std::to_string(agent) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const pid_t guard = std::atoi(text.c_str() + text.rfind(')') + 4);
  ASSERT_GT(guard, 0);
  ASSERT_NE(guard, p->pid());
  ASSERT_EQ(::kill(guard, SIGKILL), 0);
  EXPECT_TRUE(p->wait_for_err("the agent's guard process ended (signal: 9 (SIGKILL))")) << p->err();
  EXPECT_EQ(p->err().find("os error 10"), std::string::npos) << p->err();
  p->close_stdin();
  expect_stopped_well(*p);
}

// The runtime link takes the proxy of the environment, as every request
// does: a tunnel with the proxy's own credentials, which are never shown.
TEST_F(MainRoad, TheLinkGoesThroughTheProxyOfTheEnvironment) {
  serve(FAKE_ACP_AGENT_PROGRAM, fake_agent_args());
  FakeService proxy(test_support::FAKE_SERVICE_PROGRAM,
                    test_support::FakeServiceOptions{.proxy = true});
  const std::string secret = "proxy_pass_secret";
  const std::string proxy_url =
      "http://tunnel_user:" + secret + "@127.0.0.1:" + std::to_string(proxy.port());
  auto p = start_serving({.env = {{"http_proxy", proxy_url},
                                  {"HTTP_PROXY", proxy_url},
                                  {"no_proxy", "example.invalid"},
                                  {"NO_PROXY", "example.invalid"}}});
  expect_running(*p);
  auto tunnel = proxy.wait_for_event("tunnel", test::scaled(10s));
  ASSERT_TRUE(tunnel) << p->err();
  EXPECT_EQ((*tunnel)["target"], "127.0.0.1:" + std::to_string(fake_->port()));
  std::optional<Json> connect;
  for (auto& r : proxy.requests())
    if (r["method"] == "CONNECT") connect = r;
  ASSERT_TRUE(connect);
  EXPECT_EQ(header(*connect, "proxy-authorization"),
            "Basic dHVubmVsX3VzZXI6cHJveHlfcGFzc19zZWNyZXQ=");
  // A prompt and its answers cross the tunnel.
  drive_session(*p);
  EXPECT_EQ(p->err().find(secret), std::string::npos) << p->err();
  for (auto& line : p->lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  p->close_stdin();
  expect_stopped_well(*p);
}

TEST_F(MainRoad, EveryProcessOfTheProbesAgentEndsWithTheProbe) {
  serve(FAKE_ACP_AGENT_PROGRAM, fake_agent_args());
  auto p = start_serving();
  expect_running(*p);
  ASSERT_FALSE(frames(1).empty()) << p->err();
  ASSERT_EQ(wait_for_pids("daemon-", 1), 1u) << p->err();
  const auto bridge = all_agent_pids();
  ASSERT_EQ(bridge.size(), 4u);
  send(R"({"type":"modelProbeRequest"})");
  auto probed = frames(2);
  ASSERT_EQ(probed.size(), 2u) << p->err();
  EXPECT_EQ(probed[1]["result"]["status"], "available") << probed[1].dump();
  std::vector<pid_t> probe;
  for (pid_t pid : all_agent_pids())
    if (std::find(bridge.begin(), bridge.end(), pid) == bridge.end()) probe.push_back(pid);
  ASSERT_EQ(probe.size(), 4u);
  EXPECT_EQ(fakes::alive_after(probe, test::scaled(1s)), std::vector<pid_t>{});
  EXPECT_EQ(fakes::alive_after(bridge, 0ms), bridge);
  p->signal(SIGTERM);
  expect_stopped_well(*p);
}

TEST_F(MainRoad, EveryAgentProcessEndsWhenTheDaemonIsKilledOrCrashes) {
  // No core file of the crash.
  rlimit no_core{0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  for (int sig : {SIGKILL, SIGSEGV}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    fs::remove_all(pids_dir());
    serve(FAKE_ACP_AGENT_PROGRAM, fake_agent_args());
    auto p = start_serving();
    expect_running(*p);
    ASSERT_EQ(wait_for_pids("daemon-", 1), 1u) << p->err();
    const auto pids = all_agent_pids();
    ASSERT_EQ(pids.size(), 4u);
    p->signal(sig);
    EXPECT_EQ(fakes::alive_after(pids, test::scaled(2s)), std::vector<pid_t>{});
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's own SEGV handler reports the crash and aborts.
    const int crashed = sig == SIGSEGV ? 128 + SIGABRT : 128 + sig;
#else
    const int crashed = 128 + sig;
#endif
    EXPECT_EQ(p->wait_exit(), crashed);
  }
}

TEST_F(MainRoad, WithoutSubreapersItWarnsAtStartAndStillEndsTheAgentsGroup) {
  serve(FAKE_ACP_AGENT_PROGRAM, fake_agent_args());
  auto p = start_serving({.without_subreapers = true});
  expect_running(*p);
  ASSERT_EQ(wait_for_pids("daemon-", 1), 1u) << p->err();
  ASSERT_TRUE(p->wait_for_err("outlive the daemon")) << p->err();
  std::string warning;
  for (std::istringstream err(p->err()); std::getline(err, warning);)
    if (warning.find("outlive the daemon") != std::string::npos) break;
  EXPECT_NE(warning.find("WARN"), std::string::npos) << p->err();
  EXPECT_NE(warning.find("PR_SET_CHILD_SUBREAPER: Invalid argument"), std::string::npos) << warning;
  const auto in_group = agent_pids("agent-");
  const auto grandchildren = agent_pids("grandchild-");
  std::vector<pid_t> left = agent_pids("session-");
  for (pid_t pid : agent_pids("daemon-")) left.push_back(pid);
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait_exit(), 0) << p->err();
  std::vector<pid_t> group = in_group;
  group.insert(group.end(), grandchildren.begin(), grandchildren.end());
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(fakes::alive_after(group, test::scaled(1s)), std::vector<pid_t>{});
  // What left the group is beyond the fallback.
  EXPECT_EQ(fakes::alive_after(left, 0ms), left);
  for (pid_t pid : left) ::kill(pid, SIGKILL);
}

// With its input at its end from the start, the start-up of a paired file
// and the signal get ready at one wake-up; either may win the race, but a
// core that started must be stopped in good order whichever does.
TEST_F(MainRoad, ACoreStartedAsTheSignalWinsIsStillStopped) {
  serve(FAKE_ACP_AGENT_PROGRAM, fake_agent_args());
  int started = 0;
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    auto p = start_serving({.stdin_null = true});
    ASSERT_EQ(p->wait_exit(), 0) << p->err();
    const auto lines = p->lines();
    if (lines.size() < 2) continue;
    ++started;
    EXPECT_NE(p->err().find("daemon stopped"), std::string::npos) << p->err();
  }
  EXPECT_GT(started, 0);
}

TEST_F(MainRoad, StandardOutputClosedByTheReaderDoesNotStopIt) {
  serve(FAKE_ACP_AGENT_PROGRAM, fake_agent_args());
  auto p = start_serving({.stdout_closed = true});
  ASSERT_TRUE(p->wait_for_err("connected to the agent-trigger event stream")) << p->err();
  EXPECT_FALSE(p->wait_exit(200ms));
  p->signal(SIGTERM);
  expect_stopped_well(*p, 0);
}

// The n-th trigger (from 1): a mention with an event and a message of its
// own, as the service sends them.
std::string numbered_mention(int n) {
  std::string event = mention_event();
  const std::string id = fmt::format("{:012x}", n);
  event.replace(event.find("bb680e5fe0c8"), 12, id);
  event.replace(event.find("2a4c7e8f9d10"), 12, id);
  return event;
}

const std::string kControlTarget =
    "/api/agent-sessions/" + std::string(kOpenedSessionId) + "/control";

std::string numbered_prompt(int n) {
  return R"({"type":"acp","jsonrpc":"2.0","id":)" + std::to_string(n) +
         R"(,"method":"session/prompt","params":{"sessionId":"s-1",)"
         R"("prompt":[{"type":"text","text":"go"}]}})";
}

// Lines the agent read that are prompts; waits for `want` of them.
std::size_t prompts_read(const fs::path& record, std::size_t want) {
  const auto until = std::chrono::steady_clock::now() + test::scaled(20s);
  for (;;) {
    std::size_t n = 0;
    std::istringstream in(read_file(record));
    for (std::string line; std::getline(in, line);)
      n += line.find("\"session/prompt\"") != std::string::npos;
    if (n >= want || std::chrono::steady_clock::now() >= until) return n;
    std::this_thread::sleep_for(20ms);
  }
}

std::vector<std::string> non_empty(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (!line.empty()) out.push_back(line);
  return out;
}

// An embedder that never reads standard error, and an agent whose every
// line is a WARN: each trigger is still relayed, the signal still stops it,
// and once standard error is read, one WARN tells what was dropped.
TEST_F(MainRoad, StandardErrorNobodyReadsHoldsUpNoTriggerAndNoStop) {
  constexpr int kTriggers = 300;
  // Enough non-JSON lines a prompt that their WARNs, of 90 bytes at least,
  // are twice what may be held.
  constexpr std::size_t kLinesPerPrompt = 2 * kLogHeldBytes / (kTriggers * 90) + 1;
  std::string reply;
  for (std::size_t i = 0; i < kLinesPerPrompt; ++i) reply += "not json\\n";
  serve(FAKE_ACP_AGENT_PROGRAM, {"record", record().string(), "reply", reply});
  auto p = start_serving({.stderr_unread = true});
  expect_running(*p);
  ASSERT_TRUE(fake_->wait_for_event("stream_opened")) << p->lines().size();
  ASSERT_FALSE(frames(1).empty());

  Json mentions = Json::array();
  for (int n = 1; n <= kTriggers; ++n) mentions.push_back({{"data", numbered_mention(n)}});
  fake_->command({{"cmd", "stream"}, {"events", mentions}});
  ASSERT_TRUE(fake_->wait_for_request_to(kControlTarget, kTriggers, test::scaled(30s)));
  for (int n = 1; n <= kTriggers; ++n) send(numbered_prompt(n));
  EXPECT_EQ(prompts_read(record(), kTriggers), std::size_t{kTriggers});

  const auto began = std::chrono::steady_clock::now();
  p->signal(SIGTERM);
  p->read_stderr();
  EXPECT_EQ(p->wait_exit(5s), 0);
  const auto took = std::chrono::steady_clock::now() - began;
  const std::string err = p->err();
  EXPECT_EQ(count_of(err, "log records: standard error was not being read"), 1u);
  const std::string said = " log records: standard error was not being read\n";
  const auto end = err.find(said);
  ASSERT_NE(end, std::string::npos);
  const std::string line = err.substr(err.rfind('\n', end) + 1, end - err.rfind('\n', end) - 1);
  const std::string head = " WARN tessild::daemon: dropped ";
  ASSERT_NE(line.find(head), std::string::npos) << line;
  const std::size_t dropped = std::stoul(line.substr(line.find(head) + head.size()));
  // Every WARN of the agent's lines was either written or counted.
  EXPECT_GE(dropped + count_of(err, "dropping an agent line that is not a JSON-RPC message"),
            kTriggers * kLinesPerPrompt);
  EXPECT_LE(err.size(), kLogHeldBytes + (std::size_t{1} << 20));
  std::cout << "[ stalled stderr ] " << dropped << " records dropped, stopped in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

// An embedder that reads standard output only after ten seconds: the
// daemon serves all along, and no event is lost.
TEST_F(MainRoad, StandardOutputReadLateLosesNoEventAndHoldsUpNothing) {
  serve(FAKE_ACP_AGENT_PROGRAM, {"record", record().string()});
  const auto began = std::chrono::steady_clock::now();
  auto p = start_serving({.stdout_unread = true, .unread_full = true});
  ASSERT_TRUE(fake_->wait_for_event("stream_opened", test::scaled(10s))) << p->err();
  fake_->command({{"cmd", "stream"}, {"events", Json::array({{{"data", numbered_mention(1)}}})}});
  ASSERT_TRUE(fake_->wait_for_request_to(kControlTarget, 1)) << p->err();
  std::this_thread::sleep_until(began + 10s);
  fake_->command({{"cmd", "stream"}, {"events", Json::array({{{"data", numbered_mention(2)}}})}});
  ASSERT_TRUE(fake_->wait_for_request_to(kControlTarget, 2)) << p->err();

  p->read_stdout();
  auto events = [&] { return non_empty(p->lines()); };
  const auto until = std::chrono::steady_clock::now() + test::scaled(5s);
  while (events().size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  const auto got = events();
  ASSERT_EQ(got.size(), 2u) << p->err();
  EXPECT_TRUE(got[0].starts_with(R"({"event":"config",)")) << got[0];
  EXPECT_EQ(got[1],
            R"({"event":"running","harness_id":")" + std::string(kServedHarnessId) + R"("})");
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait_exit(5s), 0) << p->err();
}

// Neither stream read, from the start: every way to stop still stops it.
TEST_F(MainRoad, EachStopTakesEffectWhateverThePipesDo) {
  struct Case {
    const char* name;
    int signal;  // 0: standard input closed
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"stdin closed", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(FAKE_ACP_AGENT_PROGRAM, {"record", record().string()});
    auto p = start_serving({.stdout_unread = true, .stderr_unread = true, .unread_full = true});
    ASSERT_TRUE(fake_->wait_for_event("stream_opened", test::scaled(10s)));
    const auto began = std::chrono::steady_clock::now();
    if (c.signal)
      p->signal(c.signal);
    else
      p->close_stdin();
    // Measured before the streams are read: the process ends on its own.
    pollfd exit{p->exit_fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&exit, 1, static_cast<int>(test::scaled(5s).count())), 1);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(p->wait_exit(1s), 0);
    std::cout << "[ stalled streams ] " << c.name << ": ended in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  }
}

// A terminal whose output was stopped with Ctrl+S: a write to it waits
// until Ctrl+Q.
class StoppedTerminal {
 public:
  StoppedTerminal() {
    master_ = platform::UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master_ || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0)
      throw std::runtime_error("no terminal");
    path_ = ::ptsname(master_.get());
    slave_ = platform::UniqueFd(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave_ || ::write(master_.get(), "\x13", 1) != 1) throw std::runtime_error("no terminal");
  }
  const std::string& path() const { return path_; }

 private:
  platform::UniqueFd master_, slave_;
  std::string path_;
};

TEST_F(MainRoad, AStoppedTerminalOnStandardErrorHoldsUpNeitherServingNorTheStop) {
  serve(FAKE_ACP_AGENT_PROGRAM, {"record", record().string()});
  StoppedTerminal terminal;
  ServiceProcess p("/bin/sh",
                   {"-c", "exec \"$0\" \"$@\" 2>" + terminal.path(), tessild_program().string(),
                    "service", "--config", config_path().string()},
                   {.env = env()});
  expect_running(p);
  ASSERT_TRUE(fake_->wait_for_event("stream_opened", test::scaled(10s)));
  fake_->command({{"cmd", "stream"}, {"events", Json::array({{{"data", numbered_mention(1)}}})}});
  ASSERT_TRUE(fake_->wait_for_request_to(kControlTarget, 1));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(5s), 0);
}

// A refused upgrade ends the bridge for good; serving on would only create
// sessions whose prompts are never posted, so the mode ends as failed.
TEST_F(MainRoad, ARefusedLinkIsFatal) {
  for (int status : {401, 403, 404}) {
    SCOPED_TRACE(status);
    fs::remove_all(pids_dir());
    Json rules = main_road_rules();
    for (auto& rule : rules)
      if (rule.value("path", "") == "/api/runtime/ws")
        rule = {{"path", "/api/runtime/ws"}, {"status", status}};
    serve(FAKE_ACP_AGENT_PROGRAM, fake_agent_args(), rules);
    auto p = start_serving();
    expect_running(*p);
    const std::string refused = "runtime connection refused; check configuration or re-pair";
    auto code = p->wait_exit(15s);
    ASSERT_TRUE(code) << p->err();
    EXPECT_EQ(*code, 1) << p->err();
    const auto lines = p->lines();
    ASSERT_EQ(lines.size(), 3u) << p->err();
    EXPECT_EQ(lines[2], fatal_line(refused));
    const std::string err = p->err();
    EXPECT_NE(err.find("daemon stopped"), std::string::npos) << err;
    EXPECT_LT(err.find("daemon stopped"), err.find("tessild service: " + refused)) << err;
    // The cause stands under it: the gateway's answer.
    EXPECT_NE(err.find(std::to_string(status), err.find("tessild service: ")), std::string::npos)
        << err;
    EXPECT_TRUE(agent_pids("agent-").empty());
    // The lock is free: the embedding application may start it again.
    auto again = start_serving({.stdin_null = true});
    EXPECT_TRUE(again->wait_exit());
    EXPECT_EQ(again->err().find("another tessild"), std::string::npos) << again->err();
  }
}

// The harness removed at the service while it serves: the link breaks, the
// next upgrade is refused, and the mode ends as failed with the run's agent
// gone, as when the first upgrade is refused.
TEST_F(MainRoad, AHarnessRemovedWhileServingIsFatal) {
  Json rules = main_road_rules();
  for (auto& rule : rules)
    if (rule.value("path", "") == "/api/runtime/ws") rule["times"] = 1;
  rules.push_back({{"path", "/api/runtime/ws"}, {"status", 404}});
  serve(FAKE_ACP_AGENT_PROGRAM, fake_agent_args(), rules);
  auto p = start_serving();
  expect_running(*p);
  ASSERT_FALSE(frames(1).empty()) << p->err();
  ASSERT_EQ(wait_for_pids("daemon-", 1), 1u) << p->err();
  const auto pids = all_agent_pids();
  ASSERT_EQ(pids.size(), 4u);
  fake_->command({{"cmd", "ws_reset"}});
  auto code = p->wait_exit(20s);
  ASSERT_TRUE(code) << p->err();
  EXPECT_EQ(*code, 1) << p->err();
  const auto lines = p->lines();
  ASSERT_EQ(lines.size(), 3u) << p->err();
  EXPECT_EQ(lines[2], fatal_line("runtime connection refused; check configuration or re-pair"));
  EXPECT_NE(p->err().find("daemon stopped"), std::string::npos) << p->err();
  EXPECT_EQ(fakes::alive_after(pids, test::scaled(1s)), std::vector<pid_t>{});
}

// The installed layout: the launcher, and the core under versions/.
// The lock file deleted under a serving daemon, then a second daemon on
// the same file. Once the first has locked the path again the second is
// refused; started before that, it takes the path, and the first stops
// when it looks next. Either way one serves, and a trigger is acted on once.
TEST_F(MainRoad, ADeletedLockFileLeavesOneDaemonServing) {
  struct Case {
    const char* name;
    bool after_relock;
  };
  const Case cases[] = {{"the second started once the first locked again", true},
                        {"the second started at once", false}};
  const fs::path lock_file = config_path().string() + ".lock";
  const std::string connected = "connected to the agent-trigger event stream";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(FAKE_ACP_AGENT_PROGRAM, fake_agent_args());
    auto first = start_serving();
    expect_running(*first);
    ASSERT_TRUE(first->wait_for_err(connected)) << first->err();
    fs::remove(lock_file);
    if (c.after_relock) {
      ASSERT_TRUE(first->wait_for_err("the lock file was deleted or replaced; locked it again"))
          << first->err();
    }
    auto second = start_serving();

    // One of them ends: within the lock's period and a stop.
    ServiceProcess* ended = nullptr;
    ServiceProcess* serving = nullptr;
    std::optional<int> code;
    const auto until = std::chrono::steady_clock::now() + test::scaled(15s);
    while (!ended && std::chrono::steady_clock::now() < until) {
      if ((code = first->wait_exit(50ms))) {
        ended = first.get();
        serving = second.get();
      } else if ((code = second->wait_exit(50ms))) {
        ended = second.get();
        serving = first.get();
      }
    }
    ASSERT_TRUE(ended) << "both still serve\n" << first->err() << "\n" << second->err();
    EXPECT_EQ(code, 1) << ended->err();
    const std::string refused =
        fatal_line("another tessild is already running with " + config_path().string());
    const std::string lost = fatal_line("another tessild took over " + config_path().string() +
                                        " after this one's lock file was deleted or replaced");
    ASSERT_FALSE(ended->lines().empty());
    if (c.after_relock) {
      EXPECT_EQ(ended, second.get());
      EXPECT_EQ(ended->lines().back(), refused);
    } else {
      EXPECT_TRUE(ended->lines().back() == refused || ended->lines().back() == lost)
          << ended->lines().back();
    }
    EXPECT_FALSE(serving->wait_exit(100ms)) << serving->err();
    ASSERT_TRUE(serving->wait_for_err(connected)) << serving->err();

    // The trigger on every stream the service ever opened.
    for (auto& opened : fake_->events("stream_opened"))
      fake_->command({{"cmd", "stream"},
                      {"connection", opened["connection"]},
                      {"events", Json::array({{{"data", mention_event()}}})}});
    auto sessions = [&] {
      std::size_t n = 0;
      for (auto& r : fake_->requests()) n += r["target"] == "/api/agent-sessions";
      return n;
    };
    ASSERT_TRUE(fake_->wait_for(
        [](const Json& e) {
          return e["event"] == "request" && e["target"].get<std::string>().ends_with("/control");
        },
        test::scaled(10s)))
        << serving->err();
    // A second daemon's session would follow within the same moment.
    std::this_thread::sleep_for(test::scaled(1s));
    EXPECT_EQ(sessions(), 1u) << serving->err();
  }
}

// Another holder of what the path names now: the daemon stops serving
// within the lock's period and says why.
TEST_F(MainRoad, ALockFileTakenByAnotherHolderEndsTheDaemon) {
  serve(FAKE_ACP_AGENT_PROGRAM, fake_agent_args());
  auto p = start_serving();
  expect_running(*p);
  // Again should the daemon's look fall between the delete and the take.
  std::optional<config::InstanceLock> other;
  for (int tries = 0; !other && tries < 3; ++tries) {
    fs::remove(config_path().string() + ".lock");
    if (auto taken = config::acquire_instance_lock(config_path())) other.emplace(std::move(*taken));
  }
  ASSERT_TRUE(other);
  EXPECT_EQ(p->wait_exit(test::scaled(10s)), 1) << p->err();
  const auto lines = p->lines();
  ASSERT_EQ(lines.size(), 3u) << p->err();
  EXPECT_EQ(lines[2], fatal_line("another tessild took over " + config_path().string() +
                                 " after this one's lock file was deleted or replaced"));
  EXPECT_NE(p->err().find("daemon stopped"), std::string::npos) << p->err();
  EXPECT_EQ(fakes::alive_after(all_agent_pids(), test::scaled(1s)), std::vector<pid_t>{});
}

TEST_F(MainRoad, KillingTheLauncherStopsTheServedCoreInGoodOrder) {
  serve(FAKE_ACP_AGENT_PROGRAM, fake_agent_args());
  const fs::path root = dir_ / "installed";
  fs::create_directories(root / "versions" / "v2026.12.1");
  // Linked, not copied, where it can be: the sanitized program is large.
  for (const fs::path& to : {root / "tessild", root / "versions" / "v2026.12.1" / "tessild-core"}) {
    std::error_code linked;
    fs::create_hard_link(tessild_program(), to, linked);
    if (linked) fs::copy_file(tessild_program(), to);
  }
  auto merged = env();
  ServiceProcessOptions options;
  options.env = merged;
  auto p = std::make_unique<ServiceProcess>(
      root / "tessild", std::vector<std::string>{"service", "--config", config_path().string()},
      options);
  expect_running(*p);
  ASSERT_FALSE(frames(1).empty()) << p->err();
  ASSERT_EQ(wait_for_pids("grandchild-", 1), 1u);
  p->signal(SIGTERM);
  expect_stopped_well(*p);
}

TEST_F(MainRoad, AFirstRunPairsStoresTheCredentialsAndServes) {
  Json rules = main_road_rules();
  for (auto& rule : test_support::pairing_rules({.pairing_id = kPairingIdText,
                    .code = "K7-QX",
                    .device_secret = kDeviceSecret,
                    .expires_at = in_seconds(600),
                    .pending = 1,
                    .harness_id = kClaimedId,
                    .token = harness_token()}))
    rules.push_back(rule);
  serve(FAKE_ACP_AGENT_PROGRAM, fake_agent_args(), rules);
  // No credentials in the file.
  std::string file = read_file(config_path());
  file.erase(file.find("[credentials]"));
  write_file(config_path(), file);

  auto p = start_serving();
  std::vector<std::string> events;
  for (std::size_t n = 1; n <= 4; ++n) {
    auto line = p->wait_for_line(n);
    ASSERT_TRUE(line) << p->err();
    events.push_back(Json::parse(*line)["event"]);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"config", "pairing", "paired", "running"}));
  auto lines = p->lines();
  EXPECT_NE(lines[0].find(R"("paired":false)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[2], R"({"event":"paired","harness_id":")" + std::string(kClaimedId) + R"("})");
  EXPECT_EQ(lines[3], R"({"event":"running","harness_id":")" + std::string(kClaimedId) + R"("})");
  const std::string stored = read_file(config_path());
  EXPECT_NE(stored.find(std::string(kClaimedId)), std::string::npos) << stored;
  EXPECT_NE(stored.find(harness_token()), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(config_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(p->err().find(kDeviceSecret), std::string::npos);
  p->close_stdin();
  expect_stopped_well(*p, 4);
}

}  // namespace
}  // namespace tessild::cli
