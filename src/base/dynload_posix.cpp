#include "base/dynload.h"

// A build that links the libraries in opens none.
#if !defined(CVL_LINKED_LIBRARIES)

#include <dlfcn.h>

namespace base {

void* Binder::Lookup(const char* symbol) { return ::dlsym(handle_, symbol); }

void* OpenLibrary(const char* soname) {
  // Symbols are bound on their first call, as most are never called.
  return ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
}

Error NotInstalled(const RuntimeLibrary& lib) {
  std::string tried;
  for (const char* soname : lib.sonames) tried += (tried.empty() ? "" : ", ") + std::string(soname);
  return Error(std::string(lib.name) + " is not installed (none of " + tried + " could be loaded); install " +
               lib.install_hint);
}

Error TooOld(const RuntimeLibrary& lib, const char* soname, const char* missing) {
  return Error(std::string(lib.name) + " is too old (" + soname + " has no " + missing +
               "); install a newer one: " + lib.install_hint);
}

}  // namespace base

#endif
