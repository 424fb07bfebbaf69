/*
 * Stores log records under a mutex, and ties the storing sink's registration and the global filter
 * to the life of a ScopedCapture.
 */
#include "support/log_capture.hpp"

namespace tessild::test_support {

void CaptureSink::write(const log::Record& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

std::vector<log::Record> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can walk it while other threads go on logging.
  return records_;
}

std::vector<log::Record> CaptureSink::find(log::Level level, std::string_view target,
                                           std::string_view message) const {
  std::lock_guard lock(mutex_);
  std::vector<log::Record> out;
  for (const auto& r : records_)
    if (r.level == level && r.target == target && r.message == message) out.push_back(r);
  return out;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

ScopedCapture::ScopedCapture(std::string_view filter) : sink_(std::make_shared<CaptureSink>()) {
  if (auto f = log::Filter::parse(filter)) log::set_filter(*f);
  log::add_sink(sink_);
}

ScopedCapture::~ScopedCapture() {
  log::remove_sink(sink_);
  // The filter becomes info whatever it was before the capture, so tests should not expect an
  // earlier one back.
  log::set_filter(log::Filter::info());
}

}  // namespace tessild::test_support
