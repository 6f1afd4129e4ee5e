// Shared libraries loaded on first use, so that commands which never touch
// the network or the secret store don't pay for loading those stacks.
#pragma once

#include <cstring>
#include <string>

#include <dlfcn.h>

#include "base/error.h"

namespace base {

// Opens the library by its soname (kept loaded for the life of the process).
inline Result<void*> OpenLibrary(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return Fail(std::string("cannot load ") + soname + ": " + (why ? why : "unknown error"));
  }
  return handle;
}

// Resolves `name` in `handle` into the function pointer `fn`.
template <class Fn>
Result<> Resolve(void* handle, const char* name, Fn& fn) {
  void* sym = ::dlsym(handle, name);
  if (!sym) return Fail(std::string("cannot resolve ") + name);
  static_assert(sizeof(fn) == sizeof(sym));
  std::memcpy(&fn, &sym, sizeof fn);
  return {};
}

// A function table together with the outcome of loading it.
template <class Table>
struct LoadedTable {
  Table fns;
  Result<> status;
};

template <class Table>
LoadedTable<Table> LoadTable(const char* soname) {
  LoadedTable<Table> t;
  t.status = t.fns.Load(soname);
  return t;
}

}  // namespace base

// Declares a table of functions named in LIST (an X-macro) with their own
// types, and a loader filling it from the library `soname`.
#define CVL_DYNAMIC_TABLE(Table, LIST)                        \
  struct Table {                                              \
    LIST(CVL_DYNAMIC_TABLE_FIELD)                             \
    base::Result<> Load(const char* soname) {                 \
      auto handle = base::OpenLibrary(soname);                \
      if (!handle) return std::unexpected(handle.error());    \
      base::Result<> ok;                                      \
      LIST(CVL_DYNAMIC_TABLE_RESOLVE)                         \
      return ok;                                              \
    }                                                         \
  }
#define CVL_DYNAMIC_TABLE_FIELD(name) decltype(&::name) name = nullptr;
#define CVL_DYNAMIC_TABLE_RESOLVE(name) \
  if (ok) ok = base::Resolve(*handle, #name, name);
