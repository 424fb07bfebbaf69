/*
 * Writes a zip archive into a string with libarchive, whose output reaches the string through the
 * append callback. Format and options are set before the archive is opened; then each entry's
 * header goes before its data, and closing completes the archive. base64 is independent of this
 * and uses OpenSSL's encoder.
 */
#include "support/zip_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace tessild::test_support {
namespace {

// libarchive's codes are negative and fall with severity, so OK and WARN pass while RETRY does
// too, and FAILED and FATAL throw.
void check(archive* a, int rc) {
  if (rc < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
}

la_ssize_t append(archive*, void* out, const void* data, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), n);
  // Returning the full count tells libarchive that all the bytes were taken.
  return static_cast<la_ssize_t>(n);
}

}  // namespace

std::string make_zip(const std::vector<ZipEntry>& entries, ZipOptions options) {
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                 &archive_write_free);
  archive* a = writer.get();
  check(a, archive_write_set_format_zip(a));
  // A last block of 1 byte means no padding; otherwise the output could be filled up with zeros to
  // a full block.
  check(a, archive_write_set_bytes_in_last_block(a, 1));
  if (options.encrypt) {
    check(a, archive_write_set_options(a, "zip:encryption=zipcrypt"));
    check(a, archive_write_set_passphrase(a, "secret"));
  }
  check(a, archive_write_open(a, &out, nullptr, append, nullptr));
  for (const auto& e : entries) {
    // The method applies to entries whose header is written afterwards, so it is chosen anew
    // before each header.
    check(a, e.deflate ? archive_write_zip_set_compression_deflate(a)
                       : archive_write_zip_set_compression_store(a));
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    switch (e.type) {
      case ZipEntry::Type::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0755);
        // The size has to be known before the header is written, as libarchive takes no more data
        // than the header declares.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case ZipEntry::Type::Link:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_perm(entry.get(), 0777);
        // For a link, data holds the target path, which goes into the entry itself; no data is
        // written below.
        archive_entry_set_symlink(entry.get(), e.data.c_str());
        break;
      case ZipEntry::Type::Dir:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), 0755);
        break;
    }
    check(a, archive_write_header(a, entry.get()));
    if (e.type == ZipEntry::Type::File && !e.data.empty()) {
      // The result is a byte count, not a status, so any negative value is passed to check as
      // ARCHIVE_FATAL to make it throw.
      if (archive_write_data(a, e.data.data(), e.data.size()) < 0) check(a, ARCHIVE_FATAL);
    }
  }
  // Closing writes the central directory through append, so out is complete only after this call.
  check(a, archive_write_close(a));
  return out;
}

std::string base64(std::string_view bytes) {
  // Every 3 bytes, rounded up, become 4 characters: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a NUL, which falls on the string's own terminator and is not
  // counted in n.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace tessild::test_support
