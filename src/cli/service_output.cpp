#include "cli/service_output.hpp"

#include <mutex>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "base/log_targets.hpp"

namespace tessild::cli {
namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// spdlog carries the formatted lines to the stream's writer, which, not a
// blocking write, decides what a reader that falls behind costs.
class WriterSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit WriterSink(platform::BackgroundWriter& writer) : writer_(writer) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    (void)writer_.push(std::string_view(message.payload.data(), message.payload.size()));
  }
  void flush_() override {}

 private:
  platform::BackgroundWriter& writer_;
};

}  // namespace

std::string dropped_records_line(std::uint64_t dropped, bool colour) {
  log::Record record{
      std::chrono::system_clock::now(),
      log::Level::Warn,
      std::string(kDaemonLogTarget),
      fmt::format("dropped {} log records: standard error was not being read", dropped),
      {},
      {}};
  return log::format_line(record, colour) + "\n";
}

// A record is formatted on the thread that logs it, and handed over.
class ServiceOutput::Sink : public log::Sink {
 public:
  Sink(platform::BackgroundWriter& writer, bool colour)
      : logger_("tessild", std::make_shared<WriterSink>(writer)), colour_(colour) {
    logger_.set_level(spdlog::level::trace);
  }
  void write(const log::Record& record) override {
    const std::string line = log::format_line(record, colour_) + "\n";
    logger_.log(spdlog::level::info, spdlog::string_view_t(line.data(), line.size()));
  }

 private:
  spdlog::logger logger_;
  bool colour_;
};

ServiceOutput::ServiceOutput(bool colour)
    : ServiceOutput(kStandardOutput, kStandardError, colour) {}

ServiceOutput::ServiceOutput(int out_fd, int err_fd, bool colour)
    : out_(out_fd, {.bound = kEventHeldBytes, .full = platform::BackgroundWriter::Full::Wait}),
      err_(err_fd,
           {.bound = kLogHeldBytes,
            .full = platform::BackgroundWriter::Full::Drop,
            .dropped_note = [colour](std::uint64_t n) { return dropped_records_line(n, colour); }}),
      sink_(std::make_shared<Sink>(err_, colour)) {
  log::set_filter(log::Filter::info());
  log::add_sink(sink_);
}

ServiceOutput::~ServiceOutput() {
  log::remove_sink(sink_);
  // One deadline for both: each has been writing all along.
  const auto deadline = std::chrono::steady_clock::now() + kOutputGrace;
  out_.finish(deadline);
  err_.finish(deadline);
}

void ServiceOutput::event(const ServiceEvent& event) {
  std::string line = service_event_json(event);
  line.push_back('\n');
  // A reader that went away is not this mode's failure.
  (void)out_.push(line);
}

int ServiceOutput::failure(std::string_view prefix, std::string_view text) {
  // After the events (the `fatal` one among them), where both streams are
  // one terminal or pipe; not dropped with the log lines: it is why the
  // mode ends.
  out_.wait_written(std::chrono::steady_clock::now() + kOutputGrace);
  (void)err_.push_always(fmt::format("{}{}\n", prefix, text));
  return 1;
}

}  // namespace tessild::cli
