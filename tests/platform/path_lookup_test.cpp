/*
 * Tests how a program's name becomes a path: splitting a PATH value, searching directories in
 * order, and resolving helpers and commands on top of that. The cases fill temporary directories
 * with small files and compare the exact path returned. The Windows rules work on names and text,
 * so they are tested here on any system.
 */
#include "platform/path_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fakes/process_probe.hpp"
#include "support/scoped_env.hpp"

namespace tessild::platform {
namespace {

namespace fs = std::filesystem;

using fakes::TempDir;

TEST(PathList, SplitsAtColonsKeepingEmptyEntries) {
  EXPECT_EQ(split_path_list("/a:/b"), (std::vector<fs::path>{"/a", "/b"}));
  // Three colons make four entries: an empty one before the first colon, "/a", and two empty ones
  // at the end.
  EXPECT_EQ(split_path_list(":/a::"), (std::vector<fs::path>{"", "/a", "", ""}));
  EXPECT_EQ(split_path_list(""), (std::vector<fs::path>{""}));
}

TEST(FindOnPath, FirstExecutableRegularFileInDirectoryOrderWins) {
  TempDir a, b, c;
  fs::create_directories(a.path / "tool");  // a directory does not count
  b.file("tool", "", false);                // nor a file that cannot be run
  auto hit = c.file("tool");
  EXPECT_EQ(find_on_path({a.path, b.path, c.path}, "tool"), hit);
  auto earlier = b.file("other");
  c.file("other");
  // Both b and c hold a runnable "other", so only the order of the directories decides.
  EXPECT_EQ(find_on_path({a.path, b.path, c.path}, "other"), earlier);
  EXPECT_EQ(find_on_path({a.path, "/nonexistent"}, "missing"), std::nullopt);
  EXPECT_EQ(find_on_path({}, "tool"), std::nullopt);
}

TEST(FindOnPath, FollowsLinks) {
  TempDir a, b;
  auto target = b.file("real");
  fs::create_symlink(target, a.path / "linked");
  // The result is the link's own path, not the target it leads to.
  EXPECT_EQ(find_on_path({a.path}, "linked"), a.path / "linked");
  fs::create_symlink(b.path / "gone", a.path / "dangling");
  EXPECT_EQ(find_on_path({a.path}, "dangling"), std::nullopt);
}

TEST(FindHelperProgram, NeverInTheCurrentDirectoryAndTheSystemPathWithoutPath) {
  TempDir a;
  auto hit = a.file("helper");
  // The entries are an empty one, ".", "rel" and the directory. The first three depend on the
  // current directory and must be skipped. The guard also undoes the direct changes to PATH made
  // below.
  test_support::ScopedEnv guard("PATH", ":.:rel:" + a.path.string());
  EXPECT_EQ(find_helper_program("helper"), hit);
  ::setenv("PATH", "", 1);
  // A PATH that is set but empty finds nothing, while an unset one falls back to the system's
  // directories.
  EXPECT_EQ(find_helper_program("sh"), std::nullopt);
  ::unsetenv("PATH");
  auto sh = find_helper_program("sh");
  ASSERT_TRUE(sh);
  EXPECT_TRUE(*sh == "/bin/sh" || *sh == "/usr/bin/sh") << *sh;
}

TEST(ResolveCommand, LooksUpBareNamesOnly) {
  TempDir a;
  auto hit = a.file("agent");
  auto path = a.path.string();
  struct Case {
    std::string name;
    std::optional<std::string> path_value;
    fs::path expected;
  };
  // A bare name that is not found comes back unchanged, and so does any name with a slash, even
  // when the path value is empty.
  Case cases[] = {
      {"agent", path, hit},
      {"agent", "/nonexistent:" + path, hit},
      {"agent", std::nullopt, "agent"},
      {"missing", path, "missing"},
      {"./agent", path, "./agent"},
      {"bin/agent", path, "bin/agent"},
      {hit.string(), "", hit},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> value;
    // Keeps an absent path value apart from an empty one.
    if (c.path_value) value = *c.path_value;
    EXPECT_EQ(resolve_command(c.name, value), c.expected) << c.name;
  }
}

TEST(WindowsLookup, CandidateNames) {
  EXPECT_EQ(windows::candidate_names("codex"),
            (std::vector<std::string>{"codex.exe", "codex.cmd", "codex.bat", "codex.com"}));
  EXPECT_EQ(windows::candidate_names("tool.ps1"), (std::vector<std::string>{"tool.ps1"}));
  // A leading dot does not start an extension, so ".npmrc" still gets all four endings.
  EXPECT_EQ(windows::candidate_names(".npmrc").size(), 4u);
}

TEST(WindowsLookup, PathListWithQuotes) {
  // A semicolon inside quotes does not split, and the quotes themselves are dropped.
  EXPECT_EQ(windows::split_path_list(R"(C:\a;"C:\b;c";C:\d)"),
            (std::vector<std::string>{R"(C:\a)", R"(C:\b;c)", R"(C:\d)"}));
  EXPECT_EQ(windows::split_path_list(";x;"), (std::vector<std::string>{"", "x", ""}));
}

TEST(WindowsLookup, NpmShimTargetIsAfterTheLastMarker) {
  const std::string shim =
      "@ECHO off\r\n\"%dp0%\\node_modules\\old\\cli.js\" %*\r\n"
      "\"%_prog%\"  \"%dp0%\\node_modules\\tool\\cli.js\" %*\r\n";
  EXPECT_EQ(windows::npm_cmd_shim_target("/d", shim), fs::path("/d/node_modules/tool/cli.js"));
  // With no closing quote the target runs to the end of the text.
  EXPECT_EQ(windows::npm_cmd_shim_target("/d", "\"%dp0%\\a\\b"), fs::path("/d/a/b"));
  EXPECT_EQ(windows::npm_cmd_shim_target("/d", "no marker"), std::nullopt);
}

TEST(WindowsLookup, UnwrapNpmShimReadsOnlyCmdFiles) {
  TempDir d;
  const std::string text = "\"%dp0%\\node_modules\\x\\cli.js\" %*";
  // The extension is matched without regard to case, and the file need not be executable.
  auto upper = d.file("claude.CMD", text, false);
  EXPECT_EQ(windows::unwrap_npm_cmd_shim(upper), d.path / "node_modules/x/cli.js");
  auto not_a_shim = d.file("claude.exe", text, false);
  EXPECT_EQ(windows::unwrap_npm_cmd_shim(not_a_shim), not_a_shim);
  auto no_marker = d.file("other.cmd", "@echo off", false);
  EXPECT_EQ(windows::unwrap_npm_cmd_shim(no_marker), no_marker);
  // The byte 0xff cannot occur in UTF-8, so the text is rejected although a valid marker follows
  // it.
  auto bad_utf8 = d.file("bad.cmd", "\xff" + text, false);
  EXPECT_EQ(windows::unwrap_npm_cmd_shim(bad_utf8), bad_utf8);
  // A file that cannot be read gives back its own path.
  EXPECT_EQ(windows::unwrap_npm_cmd_shim(d.path / "gone.cmd"), d.path / "gone.cmd");
}

}  // namespace
}  // namespace tessild::platform
