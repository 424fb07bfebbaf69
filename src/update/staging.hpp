// Bringing a release onto the machine without touching the running program:
// the archive and its published SHA-256 digest are read, the digest checked
// before anything is opened, the core taken out into a staging directory
// beside the installed versions and started once with "--version"; the
// installation then moves the staging directory into place for the next
// launch.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/async/clock.hpp"
#include "base/kinded_error.hpp"
#include "base/log.hpp"
#include "platform/file_lock.hpp"
#include "update/release_source.hpp"

namespace tessild::update {

// Why a downloaded archive could not be verified or its core staged.
class InstallError {
 public:
  enum class Kind : std::uint8_t {
    MalformedChecksum,
    ChecksumMismatch,
    MissingExecutable,
    Zip,
    Io
  };

  static InstallError malformed_checksum() { return {Kind::MalformedChecksum, {}, {}}; }
  static InstallError checksum_mismatch(std::string published, std::string downloaded) {
    return {Kind::ChecksumMismatch, std::move(published), std::move(downloaded)};
  }
  static InstallError missing_executable() { return {Kind::MissingExecutable, {}, {}}; }
  static InstallError zip(std::string message) { return {Kind::Zip, std::move(message), {}}; }
  static InstallError io(std::string message) { return {Kind::Io, std::move(message), {}}; }

  Kind kind() const { return kind_; }
  // The published digest of a mismatch (lower case), or the carried text of
  // a Zip or Io error.
  const std::string& message() const { return first_; }
  // The archive's own digest of a mismatch.
  const std::string& downloaded() const { return second_; }

  std::string what() const;
  // MalformedChecksum, ChecksumMismatch { published: "…", downloaded: "…" },
  // Zip("…"), Io("…"): for log fields.
  std::string debug_text() const;

 private:
  InstallError(Kind kind, std::string first, std::string second)
      : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

  Kind kind_;
  std::string first_;
  std::string second_;
};

// The failure of one staging attempt, by the stage that failed.
struct UpdateFailureStage {
  struct Fetch {
    ReleaseSourceError error;
  };
  struct Stage {
    InstallError error;
    // The archive's digest was compared and matched before the failure.
    bool digest_matched = false;
  };
  struct SmokeTest {
    std::string detail;
  };
  std::variant<Fetch, Stage, SmokeTest> value;

  // Names the stage only: "could not read the release source", "could not
  // stage the new binary", "the staged binary failed its smoke test: …".
  std::string what() const;
  // A failure of extract_core_binary, which compares the digest first.
  static UpdateFailureStage extraction(InstallError error);

  // True only when a digest was compared and matched: after a smoke test,
  // or a Stage failure that came after the comparison.
  bool checksum_verified() const;
  // Fetch(Http("…")), Stage(Io("…")), SmokeTest("timed out"): for log fields.
  std::string debug_text() const;
};

// The most of the core that is taken out of an archive, declared or read.
inline constexpr std::uint64_t kCoreMaxBytes = 512u << 20;
inline constexpr std::chrono::seconds kSmokeTestTimeLimit{10};
inline constexpr std::string_view kStagingLockName = ".staging.lock";

// The SHA-256 digest of the bytes, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The first word of a checksum file when it is a SHA-256 digest, lower-cased.
std::expected<std::string, InstallError> published_digest(std::string_view checksum_text);

// Checks the archive against the published digest, then writes its one
// regular entry named exactly as the launcher to the staging path of the
// tag, mode 0755, flushed to disk. No entry name ever becomes a path.
std::expected<std::filesystem::path, InstallError> extract_core_binary(
    const std::filesystem::path& exe, std::string_view archive, std::string_view checksum_text,
    std::string_view tag, std::uint64_t max_core_bytes = kCoreMaxBytes);

// The sorts of SmokeTestError; its code() is the system's error of NotStarted and Lost.
struct SmokeTestFailure {
  enum class Kind : std::uint8_t {
    NotStarted,  // the OS error text of the start
    Lost,        // the OS error text of the wait
    TimedOut,    // "timed out"
    Failed,      // "exited with exit code: 1", "exited with signal: ..."
  };
  static constexpr std::string_view type_name = "tessild::update::SmokeTestError";
};
// Why the staged core failed its smoke test: the detail that follows "the
// staged binary failed its smoke test: ".
using SmokeTestError = KindedError<SmokeTestFailure>;

// Starts the staged core with "--version", its streams on the null device,
// and waits up to the limit on the clock; at the limit the child's group is
// killed.
boost::asio::awaitable<std::expected<void, SmokeTestError>> smoke_test(
    const std::filesystem::path& core, async::Clock& clock,
    async::Clock::duration limit = kSmokeTestTimeLimit);

// A staged core and the lock on the versions directory's staging, held
// until the core is installed so that no other process stages over it.
struct StagedRelease {
  std::filesystem::path core;
  std::shared_ptr<platform::FileLock> lock;
};

// Reads the checksum file, then the archive (its size goes to `bytes` and to
// the span's "bytes"), extracts and verifies on a worker, and smoke-tests
// the staged core. A failed smoke test removes the staged file.
boost::asio::awaitable<std::expected<StagedRelease, UpdateFailureStage>> stage_release(
    const ReleaseClient& client, const SelectedAsset& asset, std::uint64_t& bytes,
    const std::filesystem::path& exe, const Release& release, async::Clock& clock,
    const log::Span& span = {});

// An installed version: the rename into place happened, so the launcher
// runs it; `sync_error` tells that the directory could not be flushed after.
struct InstalledVersion {
  std::filesystem::path core;
  std::optional<std::error_code> sync_error;
};

// Replaces versions/<tag> (whatever is there, a dangling link included) with
// versions/<tag>.partial. Fails only when the rename did not happen.
std::expected<InstalledVersion, std::error_code> install_staged_version(
    const std::filesystem::path& dir, std::string_view tag);

}  // namespace tessild::update
