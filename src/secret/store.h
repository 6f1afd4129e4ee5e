// What the rest of the program needs of a secret store, so that credential
// code can be run against a store of a test's own.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "secret/secret.h"

namespace secret {

class Store {
 public:
  virtual ~Store() = default;
  // The secret of the item (service, user); fails with the message
  // kNotFound when there is no such item.
  virtual base::Result<std::string> Get(const std::string& service, const std::string& user) = 0;
  // Creates or replaces the item (service, user).
  virtual base::Result<> Set(const std::string& service, const std::string& user, const std::string& secret) = 0;
  // Removes the item (service, user); none is no error.
  virtual base::Result<> Remove(const std::string& service, const std::string& user) = 0;
  // Whether Set could store `secret` as the item: the error Set would give
  // for a secret too large for the store, before anything is written.
  virtual base::Result<> Fits(const std::string& service, const std::string& user, const std::string& secret) = 0;
};

// The operating system's store (the Secret Service on Linux, the Credential
// Manager on Windows), reached with `opts`.
std::unique_ptr<Store> SystemStore(Options opts);

}  // namespace secret
