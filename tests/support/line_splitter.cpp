/*
 * Gathers bytes in pending_ and hands on each line once its end arrives, resuming the search where
 * the last feed stopped.
 */
#include "support/line_splitter.hpp"

namespace tessild::test_support {

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& line) {
  pending_.append(bytes);
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = pending_.find('\n', searched_);
    const std::size_t stop = end == std::string::npos ? pending_.size() : end + 1;
    searched_total_ += stop - searched_;
    searched_ = stop;
    if (end == std::string::npos) break;
    line(std::string_view(pending_).substr(begin, end - begin));
    begin = stop;
  }
  pending_.erase(0, begin);
  // The erase shifts the kept bytes down: after feeding "ab\nc", searched_ goes from 4 to 1.
  searched_ -= begin;
}

}  // namespace tessild::test_support
