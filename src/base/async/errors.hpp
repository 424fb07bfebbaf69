// Error values of the async toolkit.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/report.hpp"

namespace tessild::async {

// Sending failed because the receiving side is gone; the value comes back.
template <class T>
struct SendError {
  T value;

  static constexpr std::string_view type_name = "tessild::async::SendError";
  std::string what() const { return "the receiving side was dropped"; }
  Report report() const { return Report(what(), std::string(type_name)); }
};

// A refused send, the value moved once into the error: going through a
// temporary SendError and std::unexpected trips GCC 12's
// -Wmaybe-uninitialized on the moves of a vector inside an expected.
template <class T>
std::expected<void, SendError<T>> refused_send(T&& value) {
  return std::expected<void, SendError<T>>(std::unexpect, std::move(value));
}

// Receiving failed because every sending side is gone without a value.
struct RecvError {
  static constexpr std::string_view type_name = "tessild::async::RecvError";
  std::string what() const { return "the sending side was dropped"; }
  Report report() const { return Report(what(), std::string(type_name)); }
  bool operator==(const RecvError&) const = default;
};

enum class TryRecvError {
  Empty,   // nothing yet, but a sender may still send
  Closed,  // nothing now and nothing ever
};

// Why awaiting a task gave no value.
class JoinError {
 public:
  enum class Kind { Aborted, Failed };

  static JoinError aborted() { return JoinError(Kind::Aborted, {}); }
  static JoinError failed(std::string message) {
    return JoinError(Kind::Failed, std::move(message));
  }

  Kind kind() const { return kind_; }
  bool is_aborted() const { return kind_ == Kind::Aborted; }
  // What the task threw, for a failed task.
  const std::string& message() const { return message_; }

  static constexpr std::string_view type_name = "tessild::async::JoinError";
  std::string what() const;
  Report report() const;

 private:
  JoinError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

inline std::string JoinError::what() const {
  return is_aborted() ? "the task was aborted" : "the task failed: " + message_;
}

inline Report JoinError::report() const {
  if (is_aborted()) return Report(what(), std::string(type_name));
  return Report(message_).context("the task failed", std::string(type_name));
}

}  // namespace tessild::async
