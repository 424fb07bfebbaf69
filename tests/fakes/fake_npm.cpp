// A stand-in for npm, driven by environment variables:
//   FAKE_NPM_LOG      file to which it appends its arguments, one a line,
//                     then "stdin=null" or "stdin=other", then "--"
//   FAKE_NPM_PIDFILE  file to which it writes its pid
//   FAKE_NPM_SLEEP_MS how long to sleep before doing anything else
//   FAKE_NPM_STDERR   text written to stderr (escapes \n and \r)
//   FAKE_NPM_CREATE   when "1", creates <--prefix>/node_modules/.bin/<name>
//                     for the package "@scope/<name>@version" or "<name>@version"
//   FAKE_NPM_EXIT     exit code (default 0)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

const char* env(const char* name) {
  return std::getenv(name);
}

bool stdin_is_null() {
  struct stat in {
  }, null{};
  return ::fstat(0, &in) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
         in.st_rdev == null.st_rdev;
}

std::string package_name(std::string spec) {
  if (!spec.empty() && spec[0] == '@') spec = spec.substr(spec.find('/') + 1);
  return spec.substr(0, spec.find('@'));
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* file = env("FAKE_NPM_PIDFILE")) std::ofstream(file) << ::getpid() << "\n";
  if (const char* log = env("FAKE_NPM_LOG")) {
    std::ofstream out(log, std::ios::app);
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    out << (stdin_is_null() ? "stdin=null" : "stdin=other") << "\n--\n";
  }
  if (const char* ms = env("FAKE_NPM_SLEEP_MS")) ::usleep(std::strtoul(ms, nullptr, 10) * 1000);
  if (const char* text = env("FAKE_NPM_STDERR")) {
    std::string s;
    for (std::string_view t = text; !t.empty(); t.remove_prefix(1)) {
      if (t.size() > 1 && t[0] == '\\' && (t[1] == 'n' || t[1] == 'r')) {
        s.push_back(t[1] == 'n' ? '\n' : '\r');
        t.remove_prefix(1);
      } else {
        s.push_back(t[0]);
      }
    }
    ssize_t ignored = ::write(2, s.data(), s.size());
    (void)ignored;
  }
  if (const char* create = env("FAKE_NPM_CREATE"); create && std::string_view(create) == "1") {
    std::string prefix;
    for (int i = 1; i + 1 < argc; ++i) {
      if (std::string_view(argv[i]) == "--prefix") prefix = argv[i + 1];
    }
    auto bin_dir = std::filesystem::path(prefix) / "node_modules" / ".bin";
    std::filesystem::create_directories(bin_dir);
    std::ofstream(bin_dir / package_name(argv[argc - 1])) << "#!/bin/sh\n";
  }
  const char* code = env("FAKE_NPM_EXIT");
  return code ? std::atoi(code) : 0;
}
