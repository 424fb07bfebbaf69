// Runs a program as the operator's terminal would: in a process group of
// its own, with its standard output and error read through pipes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessild::update::testing {

struct Finished {
  bool exited = false;  // false: a signal killed it
  int code = -1;        // the exit status, or the signal number
  std::string out;
  std::string err;
};

class RunningProgram {
 public:
  // `env` entries ("NAME=value") are added to this process's environment.
  RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // The next line of standard output without its line feed; empty at the end.
  std::string read_line();
  // Sends SIGINT to the whole process group, as Ctrl-C in a terminal does.
  void interrupt_group() const;
  // Reads both streams to their end and reaps the program.
  Finished finish();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;   // read but not yet returned by read_line
  std::string seen_;  // returned by read_line, for finish()
};

Finished run(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {});

}  // namespace tessild::update::testing
