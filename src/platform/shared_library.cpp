#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace tessild::platform {

namespace {

// dlerror's text of the call just made (it is the calling thread's), or the
// name alone when the system has none.
SharedLibrary::Error last_error(const char* name) {
  const char* text = ::dlerror();
  return {text ? text : name};
}

}  // namespace

std::expected<SharedLibrary, SharedLibrary::Error> SharedLibrary::open(const std::string& name) {
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(last_error(name.c_str()));
  return SharedLibrary(handle);
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) ::dlclose(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_) ::dlclose(handle_);
}

std::expected<void*, SharedLibrary::Error> SharedLibrary::symbol(const char* name) const {
  // A null handle would search the whole process.
  if (!handle_) return std::unexpected(Error{name});
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (!address) return std::unexpected(last_error(name));
  return address;
}

}  // namespace tessild::platform
