// Cutting a child's output into lines as it arrives, in time linear in its
// length however long a line grows: each byte is searched for a line end
// once, and what a line leaves behind is moved once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessild::test_support {

class LineSplitter {
 public:
  // Takes the bytes and hands on each line they complete, without its '\n'.
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& line);

  // The bytes of the line not yet ended.
  std::string_view pending() const { return pending_; }
  // How many bytes have been searched for a line end, all told.
  std::size_t searched() const { return searched_total_; }

 private:
  std::string pending_;
  std::size_t searched_ = 0;  // of pending_, known to hold no line end
  std::size_t searched_total_ = 0;
};

}  // namespace tessild::test_support
