/*
 * Opens the shared library and fills a table of function pointers from it, all or none: one
 * missing symbol turns the whole load into an error. The process-wide instance is made once and
 * its result, good or bad, is what later callers get, so a failed load is not tried again.
 */
#include "update/archive_library.hpp"

#include <optional>
#include <utility>

namespace tessild::update {

std::expected<ArchiveLibrary, InstallError> ArchiveLibrary::load(const std::string& name) {
  auto library = platform::SharedLibrary::open(name);
  if (!library) return std::unexpected(InstallError::zip(std::move(library.error().detail)));
  ArchiveLibrary loaded(std::move(*library));
  std::optional<InstallError> failed;
  // F is deduced from the member, so each symbol gets the type the member was declared with. After
  // the first failure the remaining lookups do nothing, and the error reported names that first
  // one.
  auto find = [&]<class F>(F& function, const char* symbol) {
    if (failed) return;
    auto found = loaded.library_.function<F>(symbol);
    if (found) {
      function = *found;
    } else {
      failed = InstallError::zip(std::move(found.error().detail));
    }
  };
  find(loaded.read_new, "archive_read_new");
  find(loaded.read_support_format_zip, "archive_read_support_format_zip");
  find(loaded.read_open_memory, "archive_read_open_memory");
  find(loaded.read_next_header, "archive_read_next_header");
  find(loaded.read_data, "archive_read_data");
  find(loaded.read_free, "archive_read_free");
  find(loaded.entry_pathname, "archive_entry_pathname");
  find(loaded.entry_size, "archive_entry_size");
  find(loaded.entry_size_is_set, "archive_entry_size_is_set");
  find(loaded.entry_filetype, "archive_entry_filetype");
  find(loaded.entry_is_encrypted, "archive_entry_is_encrypted");
  find(loaded.error_string, "archive_error_string");
  find(loaded.error_number, "archive_errno");
  if (failed) return std::unexpected(std::move(*failed));
  return loaded;
}

const std::expected<ArchiveLibrary, InstallError>& archive_library() {
  // Never destroyed: a staging job may still be reading when the process
  // exits.
  static const auto* loaded =
      new std::expected<ArchiveLibrary, InstallError>(ArchiveLibrary::load(kArchiveLibraryName));
  return *loaded;
}

}  // namespace tessild::update
