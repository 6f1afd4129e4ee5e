// A secret store in memory for tests: the items in a map, every call
// recorded, and failures on demand.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "secret/secret.h"

namespace testsupport {

struct MemoryStore final : secret::Store {
  std::map<std::pair<std::string, std::string>, std::string> items;
  std::vector<std::string> calls;     // "get <user>", "set <user>", "remove <user>", "put back <user>"
  bool failing = false;               // every call fails, as an unreachable store does
  bool failing_get = false;           // Get alone fails so
  std::set<std::string> refused_set;  // users whose Set the store refuses (kRefused)
  // Users whose Set goes unanswered (an error of the kind kNoAnswer), and
  // whether the write took effect all the same.
  std::map<std::string, bool> unanswered_set;
  // Users whose Set loses its answer (the store goes away, or answers what
  // can't be read: an error of no particular kind), and whether the write
  // took effect all the same.
  std::map<std::string, bool> lost_set;
  bool failing_put_back = false;  // PutBack fails
  size_t capacity = 0;            // the largest secret Fits allows; 0: any

  base::Result<std::string> Get(const std::string& service, const std::string& user) override {
    calls.push_back("get " + user);
    if (failing || failing_get) return base::Fail(kUnreachable);
    auto it = items.find({service, user});
    if (it == items.end()) return base::Fail(secret::kNotFound, base::ErrorKind::kNotFound);
    return it->second;
  }
  base::Result<> Set(const std::string& service, const std::string& user, const std::string& value) override {
    calls.push_back("set " + user);
    if (failing) return base::Fail(kUnreachable);
    if (refused_set.contains(user)) return base::Fail("writing " + user + " failed", base::ErrorKind::kRefused);
    if (auto it = unanswered_set.find(user); it != unanswered_set.end()) {
      if (it->second) items[{service, user}] = value;
      return base::Fail("no answer to writing " + user, base::ErrorKind::kNoAnswer);
    }
    if (auto it = lost_set.find(user); it != lost_set.end()) {
      if (it->second) items[{service, user}] = value;
      return base::Fail("the answer to writing " + user + " was lost");
    }
    items[{service, user}] = value;
    return {};
  }
  base::Result<> Remove(const std::string& service, const std::string& user) override {
    calls.push_back("remove " + user);
    if (failing) return base::Fail(kUnreachable);
    items.erase({service, user});
    return {};
  }
  base::Result<> PutBack(const std::string& service, const std::string& user,
                         const std::optional<std::string>& previous) override {
    calls.push_back("put back " + user);
    if (failing_put_back) return base::Fail("putting " + user + " back failed");
    if (previous) items[{service, user}] = *previous;
    else items.erase({service, user});
    return {};
  }
  base::Result<> Fits(const std::string& service, const std::string& user, const std::string& value) override {
    if (capacity != 0 && value.size() > capacity)
      return base::Fail("the secret of " + service + ":" + user + " is too long");
    return {};
  }

  static constexpr const char* kUnreachable = "dbus: no reply within 25000 ms";
};

}  // namespace testsupport
