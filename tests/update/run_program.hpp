// Runs a program as the operator's terminal would: in a process group of
// its own, with its standard output and error read through pipes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessild::update::testing {

struct Finished {
  bool exited = false;     // false: a signal killed it
  int code = -1;           // the exit status, or the signal number
  bool timed_out = false;  // killed, with its process group, when the bound ran out
  std::string out;
  std::string err;
};

class RunningProgram {
 public:
  // `env` entries ("NAME=value") are added to this process's environment.
  // With `terminal`, the program leads a session of its own whose
  // controlling terminal is a pseudo-terminal held here, on its standard
  // input; its process group is then the terminal's foreground group.
  RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}, bool terminal = false);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // The next line of standard output without its line feed; empty at the end.
  std::string read_line();
  // Sends SIGINT to the whole process group, as Ctrl-C in a terminal does.
  void interrupt_group() const;
  // Sends a signal to the program alone, as kill(1) does.
  void send(int signal) const;
  // Stops the program and returns once it has stopped.
  void stop() const;
  // Types Ctrl-C on the program's terminal.
  void type_interrupt() const;
  // Reads both streams to their end and reaps the program; with a bound,
  // gives up after that many milliseconds.
  Finished finish(int bound_ms = -1);

 private:
  pid_t pid_ = -1;
  int terminal_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;   // read but not yet returned by read_line
  std::string seen_;  // returned by read_line, for finish()
};

Finished run(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {});

}  // namespace tessild::update::testing
