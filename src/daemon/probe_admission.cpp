/*
 * Counts running and waiting probes without holding them: the queue itself is the caller's, and
 * finished() turns one waiting count into a running one.
 */
#include "daemon/probe_admission.hpp"

namespace tessild::daemon {

ProbeAdmission::Verdict ProbeAdmission::request() {
  if (running_ < at_once_) {
    ++running_;
    return Verdict::Start;
  }
  if (waiting_ < room_) {
    ++waiting_;
    return Verdict::Wait;
  }
  return Verdict::Refuse;
}

bool ProbeAdmission::finished() {
  if (running_ > 0) --running_;
  if (waiting_ == 0 || running_ >= at_once_) return false;
  --waiting_;
  ++running_;
  return true;
}

}  // namespace tessild::daemon
