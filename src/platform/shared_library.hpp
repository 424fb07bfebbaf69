// A shared library loaded at run time, unloaded when the object goes.
// Linux form: dlopen with RTLD_NOW | RTLD_LOCAL, so a missing dependency
// fails the load rather than a later call, and nothing the library defines
// is seen by other look-ups. A Windows form would use LoadLibrary.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace tessild::platform {

class SharedLibrary {
 public:
  // The system's own text of a failed load or look-up.
  struct Error {
    std::string detail;
  };

  // Loads the library of a file name, searched the system's way, or of a
  // path.
  static std::expected<SharedLibrary, Error> open(const std::string& name);

  SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // The address of a symbol of the library or of the libraries it needs;
  // a symbol whose address is null is refused as well.
  std::expected<void*, Error> symbol(const char* name) const;

  // A function by name, as the caller's declaration types it.
  template <class F>
  std::expected<F, Error> function(const char* name) const {
    static_assert(std::is_function_v<std::remove_pointer_t<F>>, "F is a pointer to a function");
    auto address = symbol(name);
    if (!address) return std::unexpected(std::move(address.error()));
    return reinterpret_cast<F>(*address);
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace tessild::platform
