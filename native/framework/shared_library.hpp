#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

#include "result.hpp"

namespace fw {

// A shared library loaded while the program runs (dlopen), for code that only some runs need:
// what the executable links is mapped before main() on every start. Closed with its owner.
class SharedLibrary {
 public:
  // `file` is a path, or a bare name the dynamic loader searches for ("libz.so.1").
  static Result<SharedLibrary> open(const std::filesystem::path& file);

  // The function exported as `name`, as a `Pointer` (a function pointer type): that the type
  // fits is the caller's promise.
  template <class Pointer>
  Result<Pointer> function(const char* name) const {
    static_assert(std::is_function_v<std::remove_pointer_t<Pointer>>);
    auto address = symbol(name);
    if (!address) return std::move(address).take_error();
    return reinterpret_cast<Pointer>(*address);
  }

 private:
  struct Close {
    void operator()(void* handle) const;
  };
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  Result<void*> symbol(const char* name) const;

  std::unique_ptr<void, Close> handle_;
};

}  // namespace fw
