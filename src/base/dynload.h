// Shared libraries opened on first use, so that commands which never touch
// the network, the secret store or a signature don't pay for loading those
// stacks. Which libraries, under which names, is listed once, in
// cmake/runtime-libraries.cmake; the build writes base/runtime_libraries.h
// from it.
//
// A library's functions are held in a plain struct of function pointers
// named after the functions themselves (`decltype(&::curl_easy_init)
// curl_easy_init`), filled by a bind function and called through the struct:
//   Curl().curl_easy_init()
// The bind function names each member once:
//   CVL_BIND(bind, api, curl_easy_init);
// which looks the symbol up in the opened library or, in a build that links
// the libraries in (CVL_LINKED_LIBRARIES, the static build), takes the
// linked function: there LoadLibrary opens nothing and cannot fail.
#pragma once

#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"

namespace base {

struct RuntimeLibrary {
  const char* name;                      // "libcurl", for messages
  std::span<const char* const> sonames;  // tried in this order
  const char* install_hint;              // which package provides it
};

// Fills function pointers from one opened library, keeping the first symbol
// that is missing.
class Binder {
 public:
  explicit Binder(void* handle) : handle_(handle) {}

  template <class Fn>
  void operator()(const char* symbol, Fn& fn) {
    if (!Optional(symbol, fn) && !missing_) missing_ = symbol;
  }
  // A function that newer versions have and older ones lack: left null when
  // missing, for the caller to choose another way. Whether it was found.
  template <class Fn>
  bool Optional(const char* symbol, Fn& fn) {
    static_assert(sizeof(Fn) == sizeof(void*));
    void* address = Lookup(symbol);
    if (!address) return false;
    std::memcpy(&fn, &address, sizeof fn);
    return true;
  }
  // The first symbol not found, or null when every one was.
  const char* missing() const { return missing_; }

 private:
  void* Lookup(const char* symbol);
  void* handle_;
  const char* missing_ = nullptr;
};

#if defined(CVL_LINKED_LIBRARIES)
#define CVL_BIND(bind, table, fn) ((void)(bind), (table).fn = &::fn)
#define CVL_BIND_OPTIONAL(bind, table, fn) ((void)(bind), (void)((table).fn = &::fn))
#else
#define CVL_BIND(bind, table, fn) (bind)(#fn, (table).fn)
#define CVL_BIND_OPTIONAL(bind, table, fn) (bind).Optional(#fn, (table).fn)
#endif

// Opens the first of `lib`'s sonames that loads and has every function
// `bind` asks for, and leaves it loaded for the life of the process.
// Errors name the library and what to install:
//   libcurl is not installed (none of libcurl.so.4, libcurl-gnutls.so.4 could be loaded); install libcurl4 ...
//   libcurl is too old (libcurl.so.4 has no curl_multi_wait); install a newer one: libcurl4 ...
template <class Table, class BindFn>
Result<Table> LoadLibrary(const RuntimeLibrary& lib, BindFn bind);

// ---- details ----

void* OpenLibrary(const char* soname);  // null when it can't be loaded
Error NotInstalled(const RuntimeLibrary& lib);
Error TooOld(const RuntimeLibrary& lib, const char* soname, const char* missing);

#if defined(CVL_LINKED_LIBRARIES)
template <class Table, class BindFn>
Result<Table> LoadLibrary(const RuntimeLibrary& /*lib*/, BindFn bind) {
  Table table;
  Binder binder(nullptr);
  bind(binder, table);
  return table;
}
#else
template <class Table, class BindFn>
Result<Table> LoadLibrary(const RuntimeLibrary& lib, BindFn bind) {
  std::optional<Error> too_old;
  for (const char* soname : lib.sonames) {
    void* handle = OpenLibrary(soname);
    if (!handle) continue;
    Table table;
    Binder binder(handle);
    bind(binder, table);
    if (!binder.missing()) return table;
    if (!too_old) too_old = TooOld(lib, soname, binder.missing());
  }
  return std::unexpected(too_old ? *too_old : NotInstalled(lib));
}
#endif

}  // namespace base
