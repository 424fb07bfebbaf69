// A stand-in for a coding agent. Its arguments are a script of actions run
// in order:
//   out TEXT      write TEXT to stdout (escapes \n \r \t \\ \xHH)
//   err TEXT      write TEXT to stderr
//   outline N     write a line of N 'x' and a line feed to stdout
//   errfill N     write N bytes of 'e' to stderr
//   flood N       write JSON-RPC notifications of about N bytes each, one a
//                 line, until stdout fails (then it exits)
//   outfill N     write N bytes of 'x' to stdout, no line feed, a MiB at a
//                 time (so a flood costs this program no memory)
//   echo          copy stdin to stdout line by line until its end
//   sleep MS      sleep
//   exit N        exit with code N
//   raise SIG     kill itself with signal number SIG
//   grandchild F  start a grandchild that writes its pid to F and sleeps a
//                 minute holding stdout and stderr open; goes on once F is
//                 written
//   escape F      like grandchild, but the grandchild leaves the process
//                 group (setsid) first
//   daemon F      start a daemon by a double fork (setsid, its parent
//                 exits at once, its streams on the null device) that
//                 writes its pid to F and sleeps a minute; goes on once F
//                 is written
//   pid F         write its own pid to F
//   waitfor F     wait until F exists
//   closein       close stdin
//   env NAME      print "NAME=value" or "NAME unset"
//   cwd           print the working directory
//   fds           print its open descriptors above 2, or "none"
// Without actions it prints "no arguments".
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "descendants.hpp"
#include "fake_io.hpp"

namespace {

using fakes::Descendant;
using fakes::start_descendant;
using fakes::unescape;
using fakes::write_all;
using fakes::write_pid;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    write_all(1, "no arguments\n");
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::string_view action = argv[i];
    auto arg = [&]() -> const char* {
      if (i + 1 >= argc) std::exit(5);
      return argv[++i];
    };
    if (action == "out") {
      write_all(1, unescape(arg()));
    } else if (action == "err") {
      write_all(2, unescape(arg()));
    } else if (action == "outline") {
      std::string line(std::strtoul(arg(), nullptr, 10), 'x');
      line.push_back('\n');
      write_all(1, line);
    } else if (action == "outfill") {
      const std::string chunk(std::size_t{1} << 20, 'x');
      for (unsigned long left = std::strtoul(arg(), nullptr, 10); left > 0;) {
        const auto n = std::min<unsigned long>(left, chunk.size());
        write_all(1, std::string_view(chunk).substr(0, n));
        left -= n;
      }
    } else if (action == "flood") {
      const std::string line = R"({"jsonrpc":"2.0","method":"flood","params":{"d":")" +
                               std::string(std::strtoul(arg(), nullptr, 10), 'f') + "\"}}\n";
      for (;;) write_all(1, line);
    } else if (action == "errfill") {
      write_all(2, std::string(std::strtoul(arg(), nullptr, 10), 'e'));
    } else if (action == "echo") {
      std::string line;
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t k = 0; k < n; ++k) {
          line.push_back(buf[k]);
          if (buf[k] == '\n') {
            write_all(1, line);
            line.clear();
          }
        }
      }
      write_all(1, line);
    } else if (action == "sleep") {
      ::usleep(static_cast<useconds_t>(std::strtoul(arg(), nullptr, 10) * 1000));
    } else if (action == "exit") {
      return std::atoi(arg());
    } else if (action == "raise") {
      int sig = std::atoi(arg());
      ::signal(sig, SIG_DFL);
      ::raise(sig);
    } else if (action == "grandchild" || action == "escape" || action == "daemon") {
      std::string file = arg();
      start_descendant(action == "grandchild" ? Descendant::InGroup
                       : action == "escape"   ? Descendant::OwnSession
                                              : Descendant::Daemon,
                       [&] { return file; });
    } else if (action == "pid") {
      write_pid(arg(), ::getpid());
    } else if (action == "waitfor") {
      const char* file = arg();
      while (::access(file, F_OK) != 0) ::usleep(2000);
    } else if (action == "closein") {
      ::close(0);
    } else if (action == "env") {
      const char* name = arg();
      const char* value = std::getenv(name);
      write_all(1, std::string(name) + (value ? std::string("=") + value : " unset") + "\n");
    } else if (action == "cwd") {
      char buf[4096];
      write_all(1, std::string(::getcwd(buf, sizeof buf) ? buf : "?") + "\n");
    } else if (action == "fds") {
      std::string list;
      DIR* dir = ::opendir("/proc/self/fd");
      int own = dir ? ::dirfd(dir) : -1;
      while (dirent* e = dir ? ::readdir(dir) : nullptr) {
        int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd <= 2 || fd == own) continue;
        list += std::to_string(fd) + " ";
      }
      if (dir) ::closedir(dir);
      write_all(1, (list.empty() ? std::string("none") : list) + "\n");
    } else {
      write_all(2, std::string("fake_agent: unknown action ") + argv[i] + "\n");
      return 9;
    }
  }
  return 0;
}
