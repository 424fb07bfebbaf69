// The zip reader's functions, taken from the system's libarchive at run
// time: the daemon maps the library (and the libraries it pulls in) only
// once it reads a release archive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <expected>
#include <string>
#include <utility>

#include "platform/shared_library.hpp"
#include "update/staging.hpp"

namespace tessild::update {

// Debian 12's libarchive13.
inline constexpr const char* kArchiveLibraryName = "libarchive.so.13";

// Each function typed by the library's own declaration.
class ArchiveLibrary {
 public:
  // Loads the named library and looks up every function; each call loads
  // anew. A library or function that is missing is a Zip error carrying
  // the system's text.
  static std::expected<ArchiveLibrary, InstallError> load(const std::string& name);

  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_support_format_zip) read_support_format_zip = nullptr;
  decltype(&::archive_read_open_memory) read_open_memory = nullptr;
  decltype(&::archive_read_next_header) read_next_header = nullptr;
  decltype(&::archive_read_data) read_data = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_entry_pathname) entry_pathname = nullptr;
  decltype(&::archive_entry_size) entry_size = nullptr;
  decltype(&::archive_entry_size_is_set) entry_size_is_set = nullptr;
  decltype(&::archive_entry_filetype) entry_filetype = nullptr;
  decltype(&::archive_entry_is_encrypted) entry_is_encrypted = nullptr;
  decltype(&::archive_error_string) error_string = nullptr;
  decltype(&::archive_errno) error_number = nullptr;

 private:
  explicit ArchiveLibrary(platform::SharedLibrary library) : library_(std::move(library)) {}
  platform::SharedLibrary library_;
};

// kArchiveLibraryName, loaded by the first call whichever thread makes it,
// and kept loaded for the rest of the process; a failure is kept as well.
const std::expected<ArchiveLibrary, InstallError>& archive_library();

}  // namespace tessild::update
