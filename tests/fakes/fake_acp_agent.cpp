// A stand-in for an agent that speaks ACP on its standard streams. Its
// arguments are a script of actions run in order:
//   answer METHOD JSON   read requests until one for METHOD, answer it with
//                        JSON as its result
//   refuse METHOD CODE MESSAGE
//                        the same, answering with a JSON-RPC error
//   await METHOD         read requests until one for METHOD, answer nothing
//   notify METHOD TEXT JSON
//                        the same as answer, with TEXT (escapes as for out)
//                        written just before the answer
//   record FILE          from now on append every line read to FILE
//   reply TEXT           from now on write TEXT (escapes as for out) to
//                        stdout after every line read
//   out TEXT / err TEXT  write TEXT (escapes \n \r \\) to stdout / stderr
//   closeout             close stdout
//   escape FILE          start a grandchild outside the process group that
//                        writes its pid to FILE and holds stdout for a minute
//   pid FILE             write its own pid to FILE
//   pids DIR             write its own pid to DIR/agent-<pid>, a file per
//                        instance when several are started
//   grandchild DIR       start a grandchild in the process group that holds
//                        stdout open, writes DIR/grandchild-<its pid> and
//                        sleeps for a minute
//   session DIR          the same, but the grandchild leaves the group
//                        (setsid) and writes DIR/session-<its pid>
//   daemon DIR           start a daemon by a double fork (setsid, its parent
//                        exits at once, its streams on the null device) that
//                        writes DIR/daemon-<its pid> and sleeps for a minute
//   waitfor FILE         wait until FILE exists
//   sleep MS, exit N     as said
// After the script it waits for the end of stdin, then exits with 0.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "descendants.hpp"
#include "fake_io.hpp"

namespace {

std::string record_file;
std::string reply;
std::string input;

using fakes::Descendant;
using fakes::start_descendant;
using fakes::unescape;
using fakes::write_all;
using fakes::write_pid;

// The next line of stdin without its line feed; exits at its end.
std::string read_line() {
  for (;;) {
    if (auto nl = input.find('\n'); nl != std::string::npos) {
      std::string line = input.substr(0, nl);
      input.erase(0, nl + 1);
      if (!record_file.empty()) {
        FILE* f = std::fopen(record_file.c_str(), "a");
        if (f) {
          std::fprintf(f, "%s\n", line.c_str());
          std::fclose(f);
        }
      }
      if (!reply.empty()) write_all(1, reply);
      return line;
    }
    char buf[65536];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) std::exit(0);
    input.append(buf, static_cast<std::size_t>(n));
  }
}

// The raw text of a member of the flat request line our client writes.
std::string member(const std::string& line, std::string_view key) {
  std::string tag = "\"" + std::string(key) + "\":";
  auto at = line.find(tag);
  if (at == std::string::npos) return {};
  at += tag.size();
  if (line[at] == '"') return line.substr(at, line.find('"', at + 1) - at + 1);
  return line.substr(at, line.find_first_of(",}", at) - at);
}

// The id of the next request for the method.
std::string await_request(std::string_view method) {
  std::string quoted = "\"" + std::string(method) + "\"";
  for (;;) {
    std::string line = read_line();
    if (member(line, "method") == quoted) return member(line, "id");
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i) {
    std::string_view action = argv[i];
    auto arg = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(5);
      return argv[++i];
    };
    if (action == "answer") {
      std::string method = arg();
      std::string id = await_request(method);
      write_all(1, "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":" + arg() + "}\n");
    } else if (action == "refuse") {
      std::string method = arg();
      std::string id = await_request(method);
      std::string code = arg();
      write_all(1, "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"error\":{\"code\":" + code +
                       ",\"message\":\"" + arg() + "\"}}\n");
    } else if (action == "notify") {
      std::string method = arg();
      std::string id = await_request(method);
      std::string text = unescape(arg());
      write_all(1, text + "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":" + arg() + "}\n");
    } else if (action == "await") {
      await_request(arg());
    } else if (action == "record") {
      record_file = arg();
    } else if (action == "reply") {
      reply = unescape(arg());
    } else if (action == "out") {
      write_all(1, unescape(arg()));
    } else if (action == "err") {
      write_all(2, unescape(arg()));
    } else if (action == "closeout") {
      ::close(1);
    } else if (action == "escape") {
      std::string file = arg();
      start_descendant(Descendant::OwnSession, [&] { return file; });
    } else if (action == "pid") {
      write_pid(arg().c_str(), ::getpid());
    } else if (action == "pids") {
      write_pid((arg() + "/agent-" + std::to_string(::getpid())).c_str(), ::getpid());
    } else if (action == "grandchild") {
      std::string dir = arg();
      start_descendant(Descendant::InGroup,
                       [&] { return dir + "/grandchild-" + std::to_string(::getpid()); });
    } else if (action == "session") {
      std::string dir = arg();
      start_descendant(Descendant::OwnSession,
                       [&] { return dir + "/session-" + std::to_string(::getpid()); });
    } else if (action == "daemon") {
      std::string dir = arg();
      start_descendant(Descendant::Daemon,
                       [&] { return dir + "/daemon-" + std::to_string(::getpid()); });
    } else if (action == "waitfor") {
      std::string file = arg();
      while (::access(file.c_str(), F_OK) != 0) ::usleep(2000);
    } else if (action == "sleep") {
      ::usleep(static_cast<useconds_t>(std::strtoul(arg().c_str(), nullptr, 10) * 1000));
    } else if (action == "exit") {
      return std::atoi(arg().c_str());
    } else {
      write_all(2, std::string("fake_acp_agent: unknown action ") + argv[i] + "\n");
      return 9;
    }
  }
  for (;;) read_line();
}
