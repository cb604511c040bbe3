// Binding a function of a library opened with dlopen to its declared type.
#pragma once
#include <dlfcn.h>

#include <string>

#include <fmt/format.h>

namespace kiru::platform {

// Sets `fn` to `name` in `handle`; false with `error` naming what `soname` lacks.
template <class Fn>
bool bind_symbol(void* handle, Fn& fn, const char* name, const char* soname, std::string& error) {
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    error = fmt::format("{} has no {}", soname, name);
    return false;
  }
  fn = reinterpret_cast<Fn>(symbol);
  return true;
}

}  // namespace kiru::platform
