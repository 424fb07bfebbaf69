// How many model probes of one run go at once. Each starts an agent process
// of its own, so a gateway that asks again and again must not be able to
// start them without end: a few run, later requests wait their turn in
// order, and beyond the waiting room a request is answered as failed at
// once, so every request still gets its one answer.
#pragma once

#include <cstddef>

namespace tessild::daemon {

inline constexpr std::size_t kModelProbesAtOnce = 2;
inline constexpr std::size_t kModelProbesWaiting = 32;

class ProbeAdmission {
 public:
  enum class Verdict { Start, Wait, Refuse };

  explicit ProbeAdmission(std::size_t at_once = kModelProbesAtOnce,
                          std::size_t waiting = kModelProbesWaiting)
      : at_once_(at_once), room_(waiting) {}

  // A new request: start it now, let it wait, or answer it as failed.
  Verdict request();
  // A running probe ended; true when the oldest waiting one starts now.
  bool finished();

  std::size_t running() const { return running_; }
  std::size_t waiting() const { return waiting_; }

 private:
  std::size_t at_once_, room_;
  std::size_t running_ = 0, waiting_ = 0;
};

}  // namespace tessild::daemon
