/*
 * Runs LoadLibrary against the system's real dynamic loader. Each call pairs a list of sonames
 * with a bind function, and what that function requires of the Binder decides whether an opened
 * library is accepted. The outcome is either a filled Table, whose pointers are checked and
 * called, or an error whose exact text is compared.
 */
#include "base/dynload.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// zlib stands in for any library: every system here has it.
struct Table {
  unsigned long (*zlibCompileFlags)() = nullptr;
  // Stays null after a failed lookup, because Binder writes to the pointer only when it finds the
  // symbol.
  int (*absent)() = nullptr;
};

void BindPresent(Binder& bind, Table& t) { bind("zlibCompileFlags", t.zlibCompileFlags); }
void BindAbsent(Binder& bind, Table& t) {
  bind("zlibCompileFlags", t.zlibCompileFlags);
  // Required, so the Binder records this name as missing and LoadLibrary rejects the library.
  bind("cvl_no_such_function", t.absent);
}

// A function that only newer releases have: looked for, not required.
void BindOptional(Binder& bind, Table& t) {
  bind("zlibCompileFlags", t.zlibCompileFlags);
  bind.Optional("cvl_no_such_function", t.absent);
}
void BindOptionalPresent(Binder& bind, Table& t) { bind.Optional("zlibCompileFlags", t.zlibCompileFlags); }

constexpr const char* kMissing[] = {"libcvl-missing.so.9", "libcvl-missing.so.8"};
constexpr const char* kFallback[] = {"libcvl-missing.so.9", "libz.so.1"};
constexpr const char* kZlib[] = {"libz.so.1"};

TEST(LoadLibrary, FirstNameThatLoadsWithEveryFunction) {
  // The first soname fails to open and is skipped; libz.so.1, the second, supplies the function.
  auto t = LoadLibrary<Table>(RuntimeLibrary{"libz", kFallback, "zlib1g"}, BindPresent);
  ASSERT_TRUE(t) << t.error().message;
  ASSERT_NE(t->zlibCompileFlags, nullptr);
  (void)t->zlibCompileFlags();  // a real call into the library
}

TEST(LoadLibrary, ErrorsNameTheLibraryAndWhatToInstall) {
  auto missing = LoadLibrary<Table>(RuntimeLibrary{"libcvl", kMissing, "cvl-pkg on Debian"}, BindPresent);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "libcvl is not installed (none of libcvl-missing.so.9, libcvl-missing.so.8 could be loaded); "
            "install cvl-pkg on Debian");
  // Here the library opens but lacks a required symbol, which gives "too old" instead of "not
  // installed".
  auto old = LoadLibrary<Table>(RuntimeLibrary{"libz", kZlib, "zlib1g on Debian"}, BindAbsent);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().message,
            "libz is too old (libz.so.1 has no cvl_no_such_function); install a newer one: zlib1g on Debian");
}

TEST(LoadLibrary, OptionalFunctionsAreNullWhenMissing) {
  auto absent = LoadLibrary<Table>(RuntimeLibrary{"libz", kZlib, "zlib1g"}, BindOptional);
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_NE(absent->zlibCompileFlags, nullptr);
  EXPECT_EQ(absent->absent, nullptr);
  auto present = LoadLibrary<Table>(RuntimeLibrary{"libz", kZlib, "zlib1g"}, BindOptionalPresent);
  ASSERT_TRUE(present) << present.error().message;
  ASSERT_NE(present->zlibCompileFlags, nullptr);
  (void)present->zlibCompileFlags();
}

}  // namespace
}  // namespace base
