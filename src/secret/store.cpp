/*
 * Puts the free secret functions behind the Store interface: the store SystemStore makes owns its
 * Options and hands them to each Get, Set and Remove, while Fits does without them.
 */
#include "secret/store.h"

namespace secret {

namespace {

class System final : public Store {
 public:
  explicit System(Options opts) : opts_(std::move(opts)) {}
  base::Result<std::string> Get(const std::string& service, const std::string& user) override {
    return secret::Get(opts_, service, user);
  }
  base::Result<> Set(const std::string& service, const std::string& user, const std::string& secret) override {
    return secret::Set(opts_, service, user, secret);
  }
  base::Result<> Remove(const std::string& service, const std::string& user) override {
    return secret::Remove(opts_, service, user);
  }
  base::Result<> Fits(const std::string& service, const std::string& user, const std::string& secret) override {
    // Unqualified, Fits would name this very method, with the same three arguments, and recurse
    // without end.
    return secret::Fits(service, user, secret);
  }

 private:
  Options opts_;
};

}  // namespace

std::unique_ptr<Store> SystemStore(Options opts) { return std::make_unique<System>(std::move(opts)); }

}  // namespace secret
