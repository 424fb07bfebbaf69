// Log records kept in memory, for tests that check what was logged.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace tessild::test_support {

// Keeps every record.
class CaptureSink : public log::Sink {
 public:
  void write(const log::Record& record) override;
  std::vector<log::Record> records() const;
  // Records matching level, target and message exactly.
  std::vector<log::Record> find(log::Level level, std::string_view target,
                                std::string_view message) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<log::Record> records_;
};

// Installs a capture sink with a filter letting everything through, and
// removes it again on destruction.
class ScopedCapture {
 public:
  explicit ScopedCapture(std::string_view filter = "trace");
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  CaptureSink& sink() { return *sink_; }
  std::vector<log::Record> find(log::Level level, std::string_view target,
                                std::string_view message) const {
    return sink_->find(level, target, message);
  }

 private:
  std::shared_ptr<CaptureSink> sink_;
};

}  // namespace tessild::test_support
