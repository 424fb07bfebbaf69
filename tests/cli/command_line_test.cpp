/*
 * Checks the step from an argument list to either filled Args or a CommandLineExit, which carries
 * the text, the exit status and the stream to write to. A small helper supplies the program path,
 * so the tables list only what a user types: one holds accepted lines, the other help, version and
 * refusals. The process tests then run the built program, to see that these outcomes reach a shell
 * as exit codes and as output on the right stream.
 */
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/support.hpp"

namespace tessild::cli {
namespace {

// parse_command_line takes the whole argv, so a program path goes in front. Its last component is
// the name that usage texts show.
ParsedCommandLine parse(std::vector<const char*> args) {
  args.insert(args.begin(), "/opt/bin/tessild");
  return parse_command_line(args);
}

// The expected Args are filled by position: the URL to open, the top level's config path, then the
// subcommand. A nullopt in the last place means that none was given.
struct ArgsCase {
  std::vector<const char*> args;
  Args expected;
};

TEST(CommandLine, FillsArgsAtTheLevelThatDeclaresEachOption) {
  const std::vector<ArgsCase> cases = {
      {{}, {}},
      {{"--config", "/c.toml"}, {std::nullopt, "/c.toml", std::nullopt}},
      {{"--config=/c.toml"}, {std::nullopt, "/c.toml", std::nullopt}},
      // Not global: a --config before the subcommand stays the panel's.
      {{"--config", "/c.toml", "service"}, {std::nullopt, "/c.toml", Service{}}},
      {{"service", "--config", "/s.toml"},
       {std::nullopt, std::nullopt, Service{"/s.toml", {}, {}}}},
      {{"--config", "/c.toml", "inspect"}, {std::nullopt, "/c.toml", Inspect{}}},
      {{"inspect", "--config", "rel.toml"}, {std::nullopt, std::nullopt, Inspect{"rel.toml"}}},
      {{"--config", "/c.toml", "detect-agents"}, {std::nullopt, "/c.toml", DetectAgents{}}},
      {{"service", "--agent", "claude-code", "--workspace", "/w"},
       {std::nullopt, std::nullopt, Service{std::nullopt, "claude-code", "/w"}}},
      // An unknown preset id is service mode's to refuse.
      {{"service", "--agent=nope"},
       {std::nullopt, std::nullopt, Service{std::nullopt, "nope", {}}}},
      {{"--open-url", "https://x.example/a?b=c", "inspect"},
       {"https://x.example/a?b=c", std::nullopt, Inspect{}}},
      // A value may look like a subcommand name.
      {{"--config", "service"}, {std::nullopt, "service", std::nullopt}},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.args);
    // std::get throws on the wrong alternative, so a refused line has to stop the test here.
    ASSERT_TRUE(std::holds_alternative<Args>(parsed)) << c.args.size();
    EXPECT_EQ(std::get<Args>(parsed), c.expected);
  }
}

TEST(CommandLine, PathValuesKeepTheirBytes) {
  // The bytes FF and FE occur in no valid UTF-8, yet a POSIX file name may hold them. A path must
  // therefore arrive byte for byte, whereas the URL and the agent id are refused for such bytes in
  // the table below.
  auto parsed = parse({"inspect", "--config", "/tmp/\xff\xfe.toml"});
  ASSERT_TRUE(std::holds_alternative<Args>(parsed));
  const auto& inspect = std::get<Inspect>(*std::get<Args>(parsed).command);
  EXPECT_EQ(inspect.config->native(), "/tmp/\xff\xfe.toml");
}

// Only a fragment of the text is compared, so the wording around it may change. In each row status
// 0 goes with standard output and status 2 with standard error.
struct ExitCase {
  std::vector<const char*> args;
  int status;
  bool to_stdout;
  std::string contains;
};

TEST(CommandLine, HelpVersionAndRefusals) {
  const std::vector<ExitCase> cases = {
      {{"--version"}, 0, true, "tessild v2026.11.10.1\n"},
      {{"-V"}, 0, true, "tessild v2026.11.10.1\n"},
      {{"--help"}, 0, true, "Serve a harness's agent sessions"},
      {{"-h"}, 0, true, "Serve a harness's agent sessions"},
      {{"help"}, 0, true, "Serve a harness's agent sessions"},
      {{"service", "--help"}, 0, true, "Run headless, managed by an embedding app"},
      {{"help", "service"}, 0, true, "Run headless, managed by an embedding app"},
      {{"help", "inspect"}, 0, true, "Report the service config's state as JSON"},
      {{"help", "nope"}, 2, false, "unrecognized subcommand 'nope'"},
      {{"--bogus"}, 2, false, "--bogus"},
      {{"Service"}, 2, false, "Service"},
      {{"service", "inspect"}, 2, false, "inspect"},
      {{"--config"}, 2, false, "--config"},
      {{"--open-url"}, 2, false, "--open-url"},
      {{"--config", "a", "--config", "b"}, 2, false, "--config"},
      {{"service", "--config", "a", "--config=b"}, 2, false, "--config"},
      {{"service", "--version"}, 2, false, "--version"},
      {{"inspect", "--agent", "hermes"}, 2, false, "--agent"},
      {{"--open-url", "https://x.example/\xff"}, 2, false, "UTF-8"},
      {{"service", "--agent", "\xc3("}, 2, false, "UTF-8"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(parsed)) << c.contains;
    const auto& exit = std::get<CommandLineExit>(parsed);
    EXPECT_EQ(exit.status, c.status) << exit.text;
    EXPECT_EQ(exit.to_stdout, c.to_stdout) << exit.text;
    EXPECT_NE(exit.text.find(c.contains), std::string::npos) << exit.text;
  }
}

TEST(CommandLine, HelpScreensListVisibleEntriesOnly) {
  auto top = std::get<CommandLineExit>(parse({"--help"})).text;
  // The option is hidden, not gone: the parser still accepts it, as the first table shows.
  EXPECT_EQ(top.find("--open-url"), std::string::npos) << top;
  EXPECT_NE(top.find("--config CONFIG"), std::string::npos) << top;
  EXPECT_NE(top.find("Print help"), std::string::npos) << top;
  // Subcommands in declaration order, help last.
  auto service = top.find("\n  service");
  // The newline and the indent tie the match to an entry's own line, so the same word inside a
  // description does not count.
  auto detect = top.find("\n  detect-agents");
  auto inspect = top.find("\n  inspect");
  auto help = top.find("\n  help");
  // find returns npos, the largest size_t, for a missing entry. With help known to be present, the
  // chain of less-than checks also proves that the other three are there.
  ASSERT_NE(help, std::string::npos) << top;
  EXPECT_LT(service, detect);
  EXPECT_LT(detect, inspect);
  EXPECT_LT(inspect, help);

  auto sub = std::get<CommandLineExit>(parse({"service", "-h"})).text;
  for (const char* entry : {"--config CONFIG", "--agent AGENT", "--workspace WORKSPACE"}) {
    EXPECT_NE(sub.find(entry), std::string::npos) << sub;
  }
  // The version option belongs to the top level alone; after service it is refused with status 2.
  EXPECT_EQ(sub.find("--version"), std::string::npos) << sub;
}

TEST(CommandLine, RefusalShowsUsageOfTheLevelAndAHint) {
  auto exit = std::get<CommandLineExit>(parse({"service", "--bogus"}));
  EXPECT_NE(exit.text.find("Usage: tessild service"), std::string::npos) << exit.text;
  EXPECT_NE(exit.text.find("--help"), std::string::npos) << exit.text;
}

TEST(CommandLine, UsageNamesTheProgramFileButVersionSaysTessild) {
  // The usage line takes its name from argv[0] without the directory, so a renamed binary shows
  // its own name. The version line is compared whole and keeps the fixed one.
  std::vector<const char*> argv = {"/x/tessild-core", "--bogus"};
  auto refused = std::get<CommandLineExit>(parse_command_line(argv));
  EXPECT_NE(refused.text.find("Usage: tessild-core"), std::string::npos) << refused.text;
  argv = {"/x/tessild-core", "--version"};
  EXPECT_EQ(std::get<CommandLineExit>(parse_command_line(argv)).text, "tessild v2026.11.10.1\n");
}

// The built program: streams and exit statuses as a shell sees them.
TEST(CommandLineProcess, StreamsAndStatuses) {
  struct Case {
    std::vector<std::string> args;
    int code;
    bool on_stdout;
  };
  const std::vector<Case> cases = {
      {{"--version"}, 0, true},
      {{"--help"}, 0, true},
      {{"help", "service"}, 0, true},
      {{"--bogus"}, 2, false},
      {{"--config", "a", "--config", "b"}, 2, false},
      {{"inspect", "--config"}, 2, false},
      {{"service", "--version"}, 2, false},
  };
  for (const auto& c : cases) {
    auto done = test::run(test::tessild_program(), c.args, {{"PATH=/usr/bin:/bin"}});
    EXPECT_EQ(done.code, c.code) << c.args[0] << done.err;
    // Exactly one stream may carry text: the expected one must hold something and the other must
    // be empty, hence the negation here and not on the next check.
    EXPECT_EQ(done.out.empty(), !c.on_stdout) << c.args[0] << done.out;
    EXPECT_EQ(done.err.empty(), c.on_stdout) << c.args[0] << done.err;
  }
  auto version = test::run(test::tessild_program(), {"--version"}, {{}});
  EXPECT_EQ(version.out, "tessild v2026.11.10.1\n");
}

// Every write to /dev/full fails with ENOSPC, which is error 28 on Linux. Commands that otherwise
// exit with 0 must then report the loss with status 1, which also stays distinct from the 2 of a
// refused command line.
TEST(CommandLineProcess, HelpOrVersionThatCannotBeWrittenIsAFailure) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--help"}, {"help", "service"}, {"inspect", "--help"}}) {
    auto done = test::run(test::tessild_program(), args,
                          {.env = {"PATH=/usr/bin:/bin"}, .stdout_file = "/dev/full"});
    EXPECT_EQ(done.code, 1) << args[0];
    EXPECT_EQ(done.err,
              "tessild: could not write to standard output: No space left on device (os error "
              "28)\n")
        << args[0];
  }
}

}  // namespace
}  // namespace tessild::cli
