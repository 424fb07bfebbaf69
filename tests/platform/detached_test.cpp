/*
 * Tests starting a program that is left to run on its own, using small shell scripts as the
 * program. A script writes what it sees of itself (arguments, descriptors, session, directory,
 * environment) to a file, and the test waits for that file because it gets no other word from the
 * process. Scripts with longer reports write under a temporary name and rename it, so the awaited
 * file appears complete. The tests also look through /proc for children that were not reaped.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tessild::platform::detached_test {
namespace {

using test_support::slurp;
using test_support::TempDir;
using test_support::wait_for_file;

// Children of this process that have ended and wait to be reaped.
int zombie_children() {
  int count = 0;
  const std::string own = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string stat = slurp(entry.path() / "stat");
    // The command name sits in parentheses and may itself hold spaces or a closing one, so the
    // last one in the text marks its end. In "42 (sh) Z 7" it is at index 6, and reading from
    // index 8 gives the state Z and the parent 7.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state, ppid;
    fields >> state >> ppid;
    if (ppid == own && state == "Z") ++count;
  }
  return count;
}

std::filesystem::path write_script(const TempDir& dir, const std::string& body) {
  auto path = dir / "opener";
  // The stream is a temporary that closes at the end of this statement. Linux can refuse to run a
  // file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(StartDetached, GetsExactlyItsArgumentsWithStdioOnTheNullDevice) {
  TempDir dir;
  const auto out = dir / "seen";
  // The descriptors are read into fds before the output is redirected, otherwise descriptor 1
  // would show the report file. Inside the substitution $$ is still the main shell, so its own
  // descriptors are the ones listed.
  auto opener = write_script(dir,
                             "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                             "{ printf '%s\\n' \"$#\" \"$@\" \"$fds\"; ps -o sid= -p $$; pwd; "
                             "echo \"$TESSILD_DETACHED_PROBE\"; } > '" +
                                 out.string() + ".tmp' && mv '" + out.string() + ".tmp' '" +
                                 out.string() + "'");
  ::setenv("TESSILD_DETACHED_PROBE", "inherited", 1);
  // The address holds ? and &, which a shell would treat specially; it must arrive as one
  // unchanged argument. The variable is set just for the start, since the child has its own copy
  // of the environment from then on.
  auto started =
      start_detached(opener, {"--open-url", "https://w.example/settings/harness?pair=A&b=c"});
  ::unsetenv("TESSILD_DETACHED_PROBE");
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_TRUE(wait_for_file(out));
  // The lines come in the order the script prints them: argument count, arguments, three
  // descriptors, session, directory, variable.
  std::istringstream seen(slurp(out));
  std::string line;
  auto next = [&] {
    std::getline(seen, line);
    return line;
  };
  EXPECT_EQ(next(), "2");
  EXPECT_EQ(next(), "--open-url");
  EXPECT_EQ(next(), "https://w.example/settings/harness?pair=A&b=c");
  EXPECT_EQ(next(), "/dev/null");
  EXPECT_EQ(next(), "/dev/null");
  EXPECT_EQ(next(), "/dev/null");
  // A session of its own: not ours.
  auto sid = std::stol(next());
  EXPECT_NE(sid, static_cast<long>(::getsid(0)));
  EXPECT_EQ(next(), std::filesystem::current_path().string());
  EXPECT_EQ(next(), "inherited");
}

TEST(StartDetached, DoesNotWaitAndLeavesNoZombie) {
  TempDir dir;
  const auto pid_file = dir / "pid";
  auto opener = write_script(dir, "echo $$ > '" + pid_file.string() + "'\nexec sleep 30");
  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(start_detached(opener, {}));
  // The script runs for 30 seconds, so a start that waited for it would go well past five.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  ASSERT_TRUE(wait_for_file(pid_file));
  // Checked while the opener still runs, so a zombie here would be a helper process left over from
  // the start itself.
  EXPECT_EQ(zombie_children(), 0);
  std::string pid_text = slurp(pid_file);
  const pid_t pid = std::stoi(pid_text);
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
}

TEST(StartDetached, InheritsNoDescriptorOfOurs) {
  TempDir dir;
  const auto held = dir / "held-open";
  std::ofstream(held) << "x";
  // Opened without close-on-exec, as a library might.
  const int fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const auto out = dir / "fds";
  // The glob lists the descriptors of the shell itself, including whatever it was handed at its
  // start.
  auto opener =
      write_script(dir, "for f in /proc/$$/fd/*; do readlink \"$f\"; done > '" + out.string() +
                            ".tmp'; mv '" + out.string() + ".tmp' '" + out.string() + "'");
  // The file stays open until the start has returned, so the descriptor is there to be inherited.
  auto started = start_detached(opener, {});
  ::close(fd);
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_TRUE(wait_for_file(out));
  const std::string seen = slurp(out);
  // Shows that the listing worked, as the two searches after it would also pass on an empty one.
  EXPECT_NE(seen.find("/dev/null"), std::string::npos) << seen;
  EXPECT_EQ(seen.find(held.string()), std::string::npos) << seen;
  // The link of a pipe descriptor reads pipe: and an inode number.
  EXPECT_EQ(seen.find("pipe:"), std::string::npos) << seen;
}

TEST(StartDetached, StartErrorIsTheSystems) {
  TempDir dir;
  auto missing = start_detached(dir / "nothing-here", {});
  ASSERT_FALSE(missing);
  // The failure to run the program has to come back through the return value, so the start cannot
  // report success before it knows that the program was launched.
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  auto file = dir / "plain";
  // The file is created without execute permission, which is what the system refuses.
  std::ofstream(file) << "not a program";
  auto denied = start_detached(file, {});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), std::errc::permission_denied);
  EXPECT_EQ(zombie_children(), 0);
}

}  // namespace
}  // namespace tessild::platform::detached_test
