// A fake of the macOS Keychain behind the table of secret/keychain.h, for
// the Keychain store's tests on every platform: CoreFoundation's objects
// (strings, data, dictionaries, counted references) and SecItem's four
// calls over generic passwords kept in a map, as the Keychain answers them
// (a duplicate item, an item not found, a malformed query), with any result
// code scripted per call, and every object counted, so that a test can
// check that the store releases what it makes.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "secret/keychain.h"

namespace testsupport {

class FakeKeychain {
 public:
  // One fake at a time: the table's functions are plain C functions.
  FakeKeychain();
  ~FakeKeychain();
  FakeKeychain(const FakeKeychain&) = delete;
  FakeKeychain& operator=(const FakeKeychain&) = delete;

  // The table bound to this fake.
  const secret::keychain::Api& api() const { return api_; }

  // Generic passwords by (service, account): their data.
  std::map<std::pair<std::string, std::string>, std::string> items;
  // Every SecItem call: "add <account>", "copy <account>", "update
  // <account>", "delete <account>".
  std::vector<std::string> calls;
  // Result codes the next calls of a kind ("add", "copy", "update",
  // "delete"), or of a kind on one account ("update app_secret"), answer,
  // one each, before doing anything.
  std::map<std::string, std::deque<secret::keychain::OSStatus>> scripted;
  // The data of a found item comes back as a string object, not data.
  bool data_as_text = false;

  // CoreFoundation objects made and not yet released.
  int live_objects() const;

 private:
  secret::keychain::Api api_;
};

}  // namespace testsupport
