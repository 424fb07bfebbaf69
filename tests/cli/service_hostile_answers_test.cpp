// `tessild service` against a service whose answers are hostile: bodies
// that decode to gigabytes, and error bodies that would forge log lines.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/service_process.hpp"
#include "cli/support.hpp"
#include "support/closed_port.hpp"
#include "support/fake_service.hpp"
#include "support/gzip_bomb.hpp"
#include "support/serving_scenario.hpp"
#include "support/zip_archive.hpp"

namespace tessild::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using test_support::FakeService;
using test_support::Json;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Peak resident memory of a process, from the VmHWM line that Linux gives in kB. stoul skips the
// blanks after the label and stops before the unit. The result is 0 when no such line can be read,
// so call this while the process still runs.
std::size_t peak_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

// The serving core's rules with the answer to one request replaced.
Json rules_with(const std::string& path, Json answer) {
  // The replaced answer goes ahead of the core rules, which are appended unchanged but for the
  // stream rule below.
  Json rules = Json::array({answer});
  rules[0]["path"] = path;
  for (auto& rule : test_support::serving_core_rules()) rules.push_back(rule);
  // The rule for the event stream becomes one for the exact path. Rules without a prefix yield ""
  // here and are left alone.
  for (auto& rule : rules)
    if (rule.value("prefix", "") == "/storage/webhook/events/stream") {
      rule.erase("prefix");
      rule["path"] = "/storage/webhook/events/stream";
    }
  return rules;
}

// Runs the real program as a child process against a fake service on loopback. A test passes its
// rules to serve, waits for the expected text on standard error, and ends with expect_stops_well.
class HostileAnswers : public ::testing::Test {
 protected:
  std::unique_ptr<test::ServiceProcess> serve(Json rules) {
    // Comes first because the config below needs the URLs of the running fake. In a loop, emplace
    // also ends the fake of the case before.
    fake_.emplace(test_support::FAKE_SERVICE_PROGRAM,
                  test_support::FakeServiceOptions{Json{{"rules", std::move(rules)}}});
    const fs::path config = dir_ / "tessild.toml";
    fs::create_directories(dir_ / "ws");
    fs::create_directories(dir_ / "home");
    // The config already holds a harness id and a token, so the process has credentials from the
    // start. Paths stand in single quotes, which TOML reads literally, without escapes.
    test::write_file(config,
                     fmt::format("[harness]\ncommand = '{}'\nargs = ['await', 'initialize']\n\n"
                                 "[workspace]\npath = '{}'\n\n[tessil]\napi_url = '{}'\n"
                                 "storage_url = '{}'\nweb_url = '{}'\n\n[credentials]\n"
                                 "harness_id = '{}'\ntoken = '{}harness_token'\n",
                                 TESSILD_FAKE_ACP_AGENT, (dir_ / "ws").string(), fake_->url("/api"),
                                 fake_->url("/storage"), fake_->url("/web"),
                                 test_support::kServedHarnessId, TESSILD_TEST_TOKEN_PREFIX));
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(test_support::closed_port());
    test::ServiceProcessOptions options;
    options.env = {{"HOME", (dir_ / "home").string()}, {"NO_COLOR", "1"},
                   {"TESSILD_NO_UPDATE", "1"},         {"https_proxy", nowhere},
                   {"HTTPS_PROXY", nowhere},           {"no_proxy", "127.0.0.1"},
                   {"NO_PROXY", "127.0.0.1"}};
    return std::make_unique<test::ServiceProcess>(
        test::tessild_program(), std::vector<std::string>{"service", "--config", config.string()},
        options);
  }

  // A hostile answer may fail its request but not the process: it must still be running, take
  // SIGTERM, log its normal end and exit with 0.
  void expect_stops_well(test::ServiceProcess& p) {
    p.signal(SIGTERM);
    auto code = p.wait_exit();
    ASSERT_TRUE(code) << p.err();
    EXPECT_EQ(*code, 0) << p.err();
    EXPECT_NE(p.err().find("daemon stopped"), std::string::npos) << p.err();
  }

  // The process returned by serve belongs to the test body, so it is gone before the fake and the
  // directory it uses.
  test::TempDir dir_;
  std::optional<FakeService> fake_;
};

// Half a megabyte of gzip that decodes to half a gigabyte, and a few
// kilobytes coded twice, as the harness lookup's answer and as the event stream.
TEST_F(HostileAnswers, ABombFailsItsRequestWithMemoryNearItsLimit) {
  struct Case {
    const char* name;
    const char* path;
    const char* coding;
    std::size_t limit;
    const char* failure;
    // What may be held on top of the limit: the process's own, and the
    // pieces being decoded and parsed.
    std::size_t above;
  };
  // Declared before the cases because they keep its c_str(). A stacked coding is expected to fail
  // by its name, not by its decoded size.
  const std::string stacked = "the content encoding \"gzip, gzip\" stacks codings";
  const Case cases[] = {
      {"lookup", "/storage/harnesses/me", "gzip", 8 * kMiB, "the answer is larger than 8 MiB",
       48 * kMiB},
      {"lookup stacked", "/storage/harnesses/me", "gzip, gzip", 8 * kMiB, stacked.c_str(),
       48 * kMiB},
      {"stream", "/storage/webhook/events/stream", "gzip", 64 * kMiB,
       "an event of the event stream is larger than 64 MiB", 48 * kMiB},
      {"stream stacked", "/storage/webhook/events/stream", "gzip, gzip", 64 * kMiB, stacked.c_str(),
       48 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A comma in the coding means two layers, so the body matches the header it is sent with.
    const int layers = std::string_view(c.coding).find(',') == std::string_view::npos ? 1 : 2;
    Json answer = {
        {"headers", {{"content-type", "text/event-stream"}, {"content-encoding", c.coding}}},
        {"body_b64", test_support::base64(test_support::gzip_bomb(512 * kMiB, layers))}};
    auto p = serve(rules_with(c.path, answer));
    // The failure must be logged before the peak is read. VmHWM is a high-water mark, so memory
    // already given back still counts.
    ASSERT_TRUE(p->wait_for_err(c.failure, 30s)) << p->err();
    const std::size_t peak = peak_bytes(p->pid());
#if !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)  // their allocators keep what was freed
    // The bounds are 8 + 48 = 56 MiB for the lookup and 64 + 48 = 112 MiB for the stream, both far
    // below the 512 MiB that the body decodes to.
    EXPECT_LT(peak, c.limit + c.above) << peak / kMiB << " MiB";
#endif
    std::cout << c.name << ": peak " << peak / kMiB << " MiB\n";
    expect_stops_well(*p);
  }
}

// An error body with line breaks, a terminal escape and NUL, and far
// longer than a line: one escaped line, cut.
TEST_F(HostileAnswers, AnErrorBodyIsLoggedEscapedAndCut) {
  // The s suffix keeps the NUL and what follows it; built from a plain char pointer, the string
  // would end there.
  const std::string body = "a\nforged line\rb\x1b[31mred\0z"s + std::string(5000, 'x');
  auto p = serve(rules_with("/storage/harnesses/me",
                            {{"status", 500}, {"body_b64", test_support::base64(body)}}));
  const std::string said =
      "the service answered 500 Internal Server Error to read this harness's owner: ";
  ASSERT_TRUE(p->wait_for_err(said)) << p->err();
  // Stopping the process first means that the error text read next is complete.
  expect_stops_well(*p);
  const std::string err = p->err();
  std::vector<std::string> lines;
  for (std::size_t at = 0; (at = err.find(said, at)) != std::string::npos; at += said.size()) {
    // With no line feed before the match, rfind gives npos, and adding 1 wraps to 0, the start of
    // the text.
    const std::size_t begin = err.rfind('\n', at) + 1;
    lines.push_back(err.substr(begin, err.find('\n', at) - begin));
  }
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_NE(line.find(said + "a\\nforged line\\rb\\u{1b}[31mred\\u{0}zxxx"), std::string::npos)
        << line;
    // The ellipsis marks the cut. The 5000 x's alone would exceed the size bound below, which
    // covers the whole line with its prefix.
    EXPECT_NE(line.find("xxx…"), std::string::npos) << line;
    EXPECT_LT(line.size(), 1000u) << line;
  }
  // These look at the whole log, not just the matched lines. serve sets NO_COLOR, so the log's own
  // colours do not add an escape character.
  EXPECT_EQ(err.find("\nforged line"), std::string::npos);
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
  EXPECT_EQ(err.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace tessild::cli
