/*
 * Takes a release from its source to a tested core on disk, and later moves it into its final
 * directory. The coroutine stage_release drives the first part: it takes the staging lock,
 * downloads the checksum and then the archive, runs extract_core_binary on a worker, and passes
 * the resulting path to smoke_test. The lock leaves with the StagedRelease, so the staging area
 * stays reserved until install_staged_version has renamed it. Failures in the archive are
 * InstallError values, which stage_release wraps in UpdateFailureStage so that a caller can tell
 * which step failed and whether the digest had matched by then.
 */
#include "update/staging.hpp"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/async/blocking.hpp"
#include "base/async/select.hpp"
#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/process_io.hpp"
#include "platform/self_exe.hpp"
#include "update/archive_library.hpp"
#include "update/versions.hpp"

namespace tessild::update {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// The library may have no message for a failure, and a null pointer must not reach std::string.
std::string archive_text(const ArchiveLibrary& lib, archive* a) {
  const char* text = lib.error_string(a);
  return text ? text : "the zip reader failed";
}

// The one regular entry stored exactly under the launcher's name, read
// whole. Every entry is looked at, so that a second one is seen.
std::expected<std::string, InstallError> read_core_entry(std::string_view bytes,
                                                         std::uint64_t max_bytes) {
  const auto& loaded = archive_library();
  if (!loaded) return std::unexpected(loaded.error());
  const ArchiveLibrary& lib = *loaded;
  // The deleter is the library's own free function, so each early return below releases the reader
  // too.
  std::unique_ptr<archive, decltype(lib.read_free)> reader(lib.read_new(), lib.read_free);
  archive* a = reader.get();
  if (!a) return std::unexpected(InstallError::io("could not create the zip reader"));
  lib.read_support_format_zip(a);
  // The reader works on the caller's bytes in place, so they must outlive it.
  if (lib.read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected(InstallError::zip(archive_text(lib, a)));
  }
  // An optional rather than a plain string, so that an entry of zero bytes still counts as found.
  std::optional<std::string> core;
  // Shifting by 20 turns bytes into MiB: the default limit of 512u << 20 prints as 512.
  const std::string limit_text =
      fmt::format("the tessild entry is larger than {} MiB", max_bytes >> 20);
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = lib.read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    // A header warning is mostly a name the locale cannot convert; it
    // matters only on the core's own entry, not on a sibling's.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      return std::unexpected(InstallError::zip(archive_text(lib, a)));
    }
    const char* name = lib.entry_pathname(entry);
    // The whole stored name is compared, so the same name under a directory or with "./" before it
    // is passed over. The next header read skips the data of such an entry.
    if (!name || std::string_view(name) != platform::kReleaseEntryName) continue;
    if (rc == ARCHIVE_WARN) return std::unexpected(InstallError::zip(archive_text(lib, a)));
    // Tested before the type and the size, so a second entry of this name is refused whatever it
    // is.
    if (core) {
      return std::unexpected(InstallError::zip("the archive holds more than one tessild entry"));
    }
    if (lib.entry_filetype(entry) != AE_IFREG) {
      return std::unexpected(InstallError::zip("the tessild entry is not a regular file"));
    }
    if (lib.entry_is_encrypted(entry)) {
      return std::unexpected(InstallError::zip("the tessild entry is encrypted"));
    }
    // Stays empty when the header gives no size; the buffer then grows as the data arrives.
    std::optional<std::uint64_t> declared;
    if (lib.entry_size_is_set(entry)) {
      auto size = lib.entry_size(entry);
      // The sign is tested before the cast, since a negative size would turn into a huge unsigned
      // one.
      if (size < 0 || static_cast<std::uint64_t>(size) > max_bytes) {
        return std::unexpected(InstallError::io(limit_text));
      }
      declared = static_cast<std::uint64_t>(size);
    }
    // Room for the declared size and one byte more, which shows an entry
    // that holds more than it declares.
    std::string data;
    std::size_t used = 0;
    // Sets the length without first filling the buffer with zeros; the reads below overwrite it,
    // and the final resize drops what they did not reach. With no declared size it starts at 1
    // MiB, or at one byte over the limit if that is less.
    data.resize_and_overwrite(
        declared ? *declared + 1 : std::min<std::uint64_t>(max_bytes + 1, 1 << 20),
        [](char*, std::size_t n) { return n; });
    for (;;) {
      // With a declared size the buffer has one spare byte, so filling it means the entry ran past
      // its declaration: 100 declared bytes give a buffer of 101, full only at the 101st. Without
      // one, a buffer already longer than the limit has no room left to grow.
      if (used == data.size()) {
        if (declared || data.size() > max_bytes)
          return std::unexpected(InstallError::io(limit_text));
        // Doubles up to one byte over the limit. For 512 MiB the lengths run 1, 2, 4 and so on to
        // 512 MiB, then 512 MiB plus one byte, which is enough to show an entry that is too large.
        std::size_t grown = std::min<std::uint64_t>(max_bytes + 1, data.size() * 2);
        data.resize_and_overwrite(grown, [](char*, std::size_t n) { return n; });
      }
      la_ssize_t n = lib.read_data(a, data.data() + used, data.size() - used);
      // The length asked for is at least one, because a full buffer was grown or refused above, so
      // zero can only mean the end of the entry.
      if (n == 0) break;
      if (n < 0) {
        // A method or encryption the reader cannot open fails before any
        // byte, as a format error (EILSEQ on Linux); everything else is a
        // fault of the entry's data.
        if (n != ARCHIVE_WARN && used == 0 && lib.error_number(a) == EILSEQ) {
          return std::unexpected(InstallError::zip(archive_text(lib, a)));
        }
        return std::unexpected(InstallError::io(archive_text(lib, a)));
      }
      used += static_cast<std::size_t>(n);
      if (used > max_bytes) return std::unexpected(InstallError::io(limit_text));
    }
    // Catches the short entry; the spare byte above catches the long one.
    if (declared && used != *declared) {
      return std::unexpected(InstallError::io(fmt::format(
          "the tessild entry holds {} bytes, not the {} it declares", used, *declared)));
    }
    data.resize(used);
    core = std::move(data);
  }
  // Reached only after the whole archive was walked without an error, so it means the name was
  // absent, not that the reading failed.
  if (!core) return std::unexpected(InstallError::missing_executable());
  return std::move(*core);
}

}  // namespace

std::string InstallError::what() const {
  switch (kind_) {
    case Kind::MalformedChecksum:
      return "the checksum file does not start with a SHA-256 digest";
    case Kind::ChecksumMismatch:
      // The sentence names the downloaded digest first, so the two fields go in the reverse of
      // their stored order.
      return fmt::format("the archive's SHA-256 digest {} is not the published {}", second_,
                         first_);
    case Kind::MissingExecutable:
      return "the archive holds no tessild entry";
    case Kind::Zip:
    case Kind::Io:
      return first_;
  }
  return first_;
}

std::string InstallError::debug_text() const {
  switch (kind_) {
    case Kind::MalformedChecksum:
      return "MalformedChecksum";
    case Kind::ChecksumMismatch:
      return fmt::format("ChecksumMismatch {{ published: {}, downloaded: {} }}",
                         text::quoted(first_, kDebugQuoting), text::quoted(second_, kDebugQuoting));
    case Kind::MissingExecutable:
      return "MissingExecutable";
    case Kind::Zip:
      return fmt::format("Zip({})", text::quoted(first_, kDebugQuoting));
    case Kind::Io:
      return fmt::format("Io({})", text::quoted(first_, kDebugQuoting));
  }
  return {};
}

std::string UpdateFailureStage::what() const {
  // The texts of Fetch and Stage leave out the underlying error, which debug_text gives; a smoke
  // test carries its detail here as well.
  return std::visit(
      overloaded{
          [](const Fetch&) { return std::string("could not read the release source"); },
          [](const Stage&) { return std::string("could not stage the new binary"); },
          [](const SmokeTest& smoke) {
            return "the staged binary failed its smoke test: " + smoke.detail;
          },
      },
      value);
}

UpdateFailureStage UpdateFailureStage::extraction(InstallError error) {
  // Read before the error is moved into the Stage below.
  const auto kind = error.kind();
  // extract_core_binary parses the checksum and compares digests before its other work, so any
  // other kind proves that the comparison succeeded. MissingExecutable, for example, gives true.
  const bool matched =
      kind != InstallError::Kind::MalformedChecksum && kind != InstallError::Kind::ChecksumMismatch;
  return {Stage{std::move(error), matched}};
}

bool UpdateFailureStage::checksum_verified() const {
  return std::visit(overloaded{
                        [](const Fetch&) { return false; },
                        [](const Stage& stage) { return stage.digest_matched; },
                        [](const SmokeTest&) { return true; },
                    },
                    value);
}

std::string UpdateFailureStage::debug_text() const {
  return std::visit(
      overloaded{
          [](const Fetch& fetch) { return "Fetch(" + fetch.error.debug_text() + ")"; },
          [](const Stage& stage) { return "Stage(" + stage.error.debug_text() + ")"; },
          [](const SmokeTest& smoke) {
            return "SmokeTest(" + text::quoted(smoke.detail, kDebugQuoting) + ")";
          },
      },
      value);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    // An empty result cannot equal the 64 characters that published_digest returns, so
    // extract_core_binary reports a failed hash as a mismatch and does not open the archive.
    return {};
  }
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) text::append_hex_byte(out, digest[i]);
  return out;
}

std::expected<std::string, InstallError> published_digest(std::string_view text) {
  std::size_t pos = 0, start = text.size();
  while (pos < text.size()) {
    // next_char_lossy moves pos past the character it reads, so the start of the word has to be
    // kept beforehand.
    std::size_t at = pos;
    if (!text::is_white_space(text::next_char_lossy(text, pos))) {
      start = at;
      break;
    }
  }
  // For empty or blank text start is still text.size(), the word comes out empty, and the length
  // test refuses it.
  std::size_t end = start;
  for (pos = start; pos < text.size();) {
    if (text::is_white_space(text::next_char_lossy(text, pos))) break;
    // Moves past a character only once it is known not to be white space, so end stops right after
    // the word. In a line of digest, two spaces and file name, the name is left out.
    end = pos;
  }
  std::string word(text.substr(start, end - start));
  if (word.size() != 64) return std::unexpected(InstallError::malformed_checksum());
  for (char& c : word) {
    if (text::hex_value(c) < 0) return std::unexpected(InstallError::malformed_checksum());
    // sha256_hex writes lower case and the digests are compared as plain strings, so a published
    // digest in capitals would otherwise not match.
    c = text::ascii_lower(c);
  }
  return word;
}

std::expected<fs::path, InstallError> extract_core_binary(const fs::path& exe,
                                                          std::string_view archive,
                                                          std::string_view checksum_text,
                                                          std::string_view tag,
                                                          std::uint64_t max_core_bytes) {
  // The order matters: the zip reader sees the archive only after its digest has matched, and
  // nothing is created on disk until the core has been read whole.
  auto published = published_digest(checksum_text);
  if (!published) return std::unexpected(published.error());
  std::string downloaded = sha256_hex(archive);
  if (downloaded != *published) {
    return std::unexpected(InstallError::checksum_mismatch(std::move(*published), downloaded));
  }
  auto core = read_core_entry(archive, max_core_bytes);
  if (!core) return std::unexpected(core.error());

  fs::path staged = staged_core_path(versions_dir(exe), tag);
  std::error_code ec;
  fs::create_directories(staged.parent_path(), ec);
  if (ec) return std::unexpected(InstallError::io(platform::os_error_text(ec)));
  // Clears a leftover of an earlier attempt. A file that is not there is no error and leaves ec
  // clear.
  fs::remove(staged, ec);
  if (!ec) {
    // Executable whatever the umask, flushed before anyone starts it.
    if (auto written = platform::write_new_file(staged, *core, 0755); !written)
      ec = written.error();
  }
  if (ec) {
    // A separate code, so that the clean-up cannot overwrite the error that is about to be
    // reported.
    std::error_code ignored;
    fs::remove(staged, ignored);
    return std::unexpected(InstallError::io(platform::os_error_text(ec)));
  }
  return staged;
}

asio::awaitable<std::expected<void, SmokeTestError>> smoke_test(const fs::path& core,
                                                                async::Clock& clock,
                                                                async::Clock::duration limit) {
  platform::SpawnOptions options;
  options.program = core;
  options.args = {"--version"};
  options.stdin_mode = platform::Stdio::Null;
  options.stdout_mode = platform::Stdio::Null;
  options.stderr_mode = platform::Stdio::Null;
  auto child = platform::spawn_process(options);
  // Another thread's fork may hold the new file open for writing a moment.
  for (int retry = 0; retry < 5 && !child && child.error() == std::errc::text_file_busy; ++retry) {
    co_await clock.sleep_for(std::chrono::milliseconds(50));
    child = platform::spawn_process(options);
  }
  using Kind = SmokeTestError::Kind;
  if (!child)
    co_return std::unexpected(
        SmokeTestError(Kind::NotStarted, platform::os_error_text(child.error()), child.error()));
  // The result has two layers: the outer one is empty when the limit passed, the inner one holds
  // either the error of the wait or the exit status. They must be tested in that order.
  auto ended = co_await async::timeout(clock, limit, platform::wait_exit(*child));
  // Letting go of the child kills its group.
  if (!ended) co_return std::unexpected(SmokeTestError(Kind::TimedOut, "timed out"));
  if (!*ended)
    co_return std::unexpected(
        SmokeTestError(Kind::Lost, platform::os_error_text(ended->error()), ended->error()));
  if (!(*ended)->success())
    co_return std::unexpected(SmokeTestError(Kind::Failed, "exited with " + (*ended)->text()));
  co_return std::expected<void, SmokeTestError>{};
}

asio::awaitable<std::expected<StagedRelease, UpdateFailureStage>> stage_release(
    const ReleaseClient& client, const SelectedAsset& asset, std::uint64_t& bytes,
    const fs::path& exe, const Release& release, async::Clock& clock, const log::Span& span) {
  using Failure = UpdateFailureStage;
  // For failures outside extract_core_binary; digest_matched keeps its default of false.
  auto stage_io = [](std::string text) {
    return std::unexpected(Failure{Failure::Stage{InstallError::io(std::move(text))}});
  };
  // Two processes staging one tag would delete or install each other's
  // half-written core.
  fs::path versions = versions_dir(exe);
  std::error_code ec;
  // The lock file lives in this directory, so it must exist before the lock can be taken.
  fs::create_directories(versions, ec);
  if (ec) co_return stage_io(platform::os_error_text(ec));
  // Does not wait for another holder: a second attempt ends here, before it downloads anything.
  auto lock = platform::FileLock::try_lock(versions / kStagingLockName);
  if (!lock) {
    if (lock.error().held) co_return stage_io("another tessild is staging an update");
    co_return stage_io(platform::os_error_text(lock.error().code));
  }

  // Read first, so that a release whose checksum cannot be fetched costs no archive download.
  auto checksum = co_await read_source_bytes(client, asset.checksum_url, kChecksumMaxBytes);
  if (!checksum) co_return std::unexpected(Failure{Failure::Fetch{std::move(checksum.error())}});
  auto archive = co_await read_source_bytes(client, asset.archive_url, kArchiveMaxBytes);
  if (!archive) co_return std::unexpected(Failure{Failure::Fetch{std::move(archive.error())}});
  // Set as soon as the archive has arrived, so the caller has the size even if a later step fails.
  // A failed fetch leaves the caller's value as it was.
  bytes = archive->size();
  log::Span download = span;
  download.record({"bytes", bytes});

  // The worker shares the lock: after an abort it still writes the staged
  // core, and no other process may stage until it has finished.
  auto held = std::make_shared<platform::FileLock>(std::move(*lock));
  // The closure owns all it uses: the path and tag are copied, the archive is moved in and the
  // lock is shared. It may outlive this coroutine, so it must not capture the reference parameters
  // by reference.
  auto job = [exe, archive = std::move(*archive), checksum = text::utf8_lossy(*checksum),
              tag = release.tag_name, held]() mutable {
    auto staged = extract_core_binary(exe, archive, checksum, tag);
    // Freed here, on the worker, rather than when the closure goes.
    std::string().swap(archive);
    return staged;
  };
  auto extracted = co_await async::run_blocking(std::move(job));
  // The outer layer is a failure to run the job, which says nothing about the digest, so it goes
  // through stage_io. The inner one is extraction's own error, whose kind tells whether the digest
  // had matched.
  if (!extracted) co_return stage_io(extracted.error().what());
  if (!*extracted) co_return std::unexpected(Failure::extraction(std::move(extracted->error())));
  fs::path core = std::move(**extracted);

  auto tested = co_await smoke_test(core, clock);
  if (!tested) {
    std::error_code ignored;
    // Still under the lock, so this cannot delete a core that another process has just staged.
    fs::remove(core, ignored);
    co_return std::unexpected(Failure{Failure::SmokeTest{tested.error().what()}});
  }
  // Hands the lock to the caller, who should keep it until install_staged_version has returned.
  co_return StagedRelease{std::move(core), std::move(held)};
}

std::expected<InstalledVersion, std::error_code> install_staged_version(const fs::path& dir,
                                                                        std::string_view tag) {
  // The name must match the directory that extract_core_binary filled through staged_core_path, so
  // the tag has to be the one given to stage_release.
  std::string staging_name(tag);
  staging_name += kStagingSuffix;
  fs::path staging = dir / staging_name;
  fs::path final_dir = dir / std::string(tag);
  std::error_code ec;
  // Not followed: a dangling link is replaced like anything else.
  auto status = fs::symlink_status(final_dir, ec);
  // A missing path may also set ec, yet it is the normal case of a first installation, so the file
  // type decides.
  if (ec && status.type() != fs::file_type::not_found) return std::unexpected(ec);
  if (status.type() != fs::file_type::not_found) {
    // A rename cannot replace a directory that has content, so the old one goes first. If
    // final_dir is a link, the link itself is removed and its target stays.
    fs::remove_all(final_dir, ec);
    if (ec) return std::unexpected(ec);
  }
  // The rename is the commit: the launcher runs the new core from here on,
  // whatever the flush of the directory gives.
  if (auto renamed = platform::rename_path(staging, final_dir); !renamed)
    return std::unexpected(renamed.error());
  InstalledVersion installed{final_dir / platform::kCoreFileName, {}};
  // A failed flush is reported beside the installed path rather than as an error, since the new
  // version is already in place.
  if (auto synced = platform::sync_directory(dir); !synced) installed.sync_error = synced.error();
  return installed;
}

}  // namespace tessild::update
