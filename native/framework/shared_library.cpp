#include "shared_library.hpp"

#include <dlfcn.h>

namespace fw {
namespace {

std::string last_error(const std::string& otherwise) {
  const char* why = ::dlerror();
  return why ? std::string(why) : otherwise;
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(const std::filesystem::path& file) {
  // Kept mapped after the last close: GTK's types and the TLS libraries' exit handlers stay
  // registered with the process and would point into unmapped code.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) return make_error(last_error("cannot load " + file.string()));
  return SharedLibrary(handle);
}

void SharedLibrary::Close::operator()(void* handle) const { ::dlclose(handle); }

Result<void*> SharedLibrary::symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_.get(), name);
  if (!address) return make_error(last_error(std::string("no symbol ") + name));
  return address;
}

}  // namespace fw
