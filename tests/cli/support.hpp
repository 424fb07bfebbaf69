// Fixtures for the command-line tests: temporary directories and running the
// built program with an environment of the test's choosing.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace tessild::cli::test {

using TempDir = test_support::TempDir;

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
// An empty file that PATH lookup finds as a program.
void write_program(const std::filesystem::path& path, std::string_view content = "#!/bin/sh\n");

struct Finished {
  int code = -1;           // exit status; 128 plus the signal number after a signal
  bool timed_out = false;  // killed when the time bound ran out
  std::string out;
  std::string err;
};

struct RunOptions {
  // The child's whole environment, "NAME=value" each; nothing is inherited.
  std::vector<std::string> env;
  // Standard input is not open at all (else the null device).
  bool stdin_closed = false;
  // Standard output is a pipe whose reading end is already closed.
  bool stdout_closed = false;
  // Standard output is this file, opened for writing (such as /dev/full).
  std::optional<std::filesystem::path> stdout_file;
  std::optional<std::filesystem::path> working_dir;
  // The child is killed after this long, for a test of something that
  // must not block; unbounded when zero.
  std::chrono::milliseconds time_bound{0};
};

Finished run(const std::filesystem::path& program, const std::vector<std::string>& args,
             const RunOptions& options = {});

// The built tessild.
std::filesystem::path tessild_program();

}  // namespace tessild::cli::test
