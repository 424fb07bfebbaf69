// The faces program entry chooses, run as the built program.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/support.hpp"

namespace tessild::cli {
namespace {

using test::read_file;
using test::run;
using test::tessild_program;

// A stand-in for xdg-open that records its arguments, one a line, and where
// its standard streams lead.
class OpenUrl : public ::testing::Test {
 protected:
  // Each argument gets its own bracketed line, so a split or altered one would show. $$ stays the
  // script's own process id inside the command substitution, so readlink reports the streams the
  // opener was given and not the substitution's pipe.
  void install_opener(int exit_code) {
    test::write_program(dir_ / "bin" / "xdg-open",
                        "#!/bin/sh\n"
                        "streams=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done)\n"
                        "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$RECORD\"\n"
                        "echo \"$streams\" >> \"$RECORD\"\n"
                        "exit " +
                            std::to_string(exit_code) + "\n");
  }
  test::Finished open(std::vector<std::string> args) {
    return run(tessild_program(), args,
               {{"PATH=" + (dir_ / "bin").string() + ":/usr/bin:/bin",
                 "RECORD=" + record().string(), "HOME=" + dir_.path().string()}});
  }
  std::filesystem::path record() const { return dir_ / "record"; }

  test::TempDir dir_;
};

TEST_F(OpenUrl, RunsTheOpenerWithTheUrlAsOneArgument) {
  install_opener(0);
  // A shell would split this at the space and the semicolon and expand $HOME; passed directly, it
  // stays one argument.
  const std::string url = "https://app.example/settings/harness?pair=AB CD;echo $HOME";
  auto done = open({"--open-url", url});
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.out + done.err, "");
  // The record is complete by now because the program waits for the opener, whose exit code it
  // reports on failure.
  EXPECT_EQ(read_file(record()), "[" + url + "]\n/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(OpenUrl, ComesBeforeAnySubcommand) {
  install_opener(0);
  auto done = open({"--open-url", "http://x.example/", "inspect", "--config", "/nope.toml"});
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.out, "");
  // The bracketed URL takes 19 characters and its newline one, so the 21st is the slash that
  // begins /dev/null. A second argument would put a bracket there.
  EXPECT_EQ(read_file(record()).substr(0, 21), "[http://x.example/]\n/");
}

TEST_F(OpenUrl, FailuresPrintOneLine) {
  struct Case {
    int opener_exit;  // -1: no opener on PATH
    std::string url;
    std::string err;
  };
  const std::vector<Case> cases = {
      {3, "https://x.example/", "could not open browser: xdg-open ended with exit code: 3\n"},
      {-1, "https://x.example/", "could not open browser: xdg-open was not found on PATH\n"},
      {0, "file:///etc/passwd", "could not open browser: only http and https URLs are opened\n"},
      {0, "-n", "could not open browser: only http and https URLs are opened\n"},
  };
  for (const auto& c : cases) {
    // Without this, an opener or a record left by the previous case could decide the next one.
    std::filesystem::remove_all(dir_ / "bin");
    std::filesystem::remove(record());
    if (c.opener_exit >= 0) install_opener(c.opener_exit);
    // The equals sign keeps a value such as -n attached to its option.
    auto done = open({"--open-url=" + c.url});
    EXPECT_EQ(done.code, 1) << c.url;
    EXPECT_EQ(done.err, c.err);
    EXPECT_EQ(done.out, "");
    if (!c.url.starts_with("http")) {
      EXPECT_FALSE(std::filesystem::exists(record())) << c.url;
    }
  }
}

// The opener is a helper of the program's own: an xdg-open in the working
// directory must not run, whatever PATH holds.
TEST_F(OpenUrl, NeverRunsAnOpenerFromTheWorkingDirectory) {
  for (const auto& at : {"xdg-open", "bin/xdg-open"})
    test::write_program(dir_ / at,
                        "#!/bin/sh\n"
                        "echo ran > \"$RECORD\"\n");
  // Where the system has its own xdg-open, a round may find that one, so the not-found result is
  // checked only where there is none. The missing record is checked either way.
  const bool system_has_one =
      std::filesystem::exists("/usr/bin/xdg-open") || std::filesystem::exists("/bin/xdg-open");
  // An empty PATH element, as a leading, trailing or doubled colon makes it, traditionally means
  // the working directory, and "." and "bin" are relative to it. Unset and empty are separate
  // cases, hence the optional.
  for (std::optional<std::string> path :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(":/nonexistent"), std::optional<std::string>("/nonexistent::"),
        std::optional<std::string>("."), std::optional<std::string>("bin")}) {
    std::filesystem::remove(record());
    std::vector<std::string> env = {"RECORD=" + record().string()};
    if (path) env.push_back("PATH=" + *path);
    auto done = run(tessild_program(), {"--open-url", "https://x.example/"},
                    {.env = env, .working_dir = dir_.path()});
    const std::string shown = path ? "PATH=" + *path : "PATH unset";
    EXPECT_FALSE(std::filesystem::exists(record())) << shown;
    if (!system_has_one) {
      EXPECT_EQ(done.code, 1) << shown;
      EXPECT_EQ(done.err, "could not open browser: xdg-open was not found on PATH\n") << shown;
    }
  }
}

}  // namespace
}  // namespace tessild::cli
