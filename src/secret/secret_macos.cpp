// The macOS secret store: the Keychain (keychain.h), its table bound from
// CoreFoundation and the Security framework with dlopen on first use. The
// binary links neither: a command that never reads a secret loads neither.
#include <dlfcn.h>

#include <mutex>
#include <optional>

#include "secret/keychain.h"
#include "secret/secret.h"

namespace secret {

namespace {

// The table, bound once per process; the frameworks stay loaded.
const base::Result<keychain::Api>& BoundApi() {
  static const base::Result<keychain::Api> api = keychain::Bind([](keychain::Framework framework, const char* name) {
    void* handle = ::dlopen(keychain::FrameworkPath(framework), RTLD_LAZY | RTLD_LOCAL);
    return handle ? ::dlsym(handle, name) : nullptr;
  });
  return api;
}

// The store when the frameworks can't be bound: every call fails so.
class UnboundStore final : public Store {
 public:
  explicit UnboundStore(base::Error error) : error_(std::move(error)) {}
  base::Result<std::string> Get(const std::string&, const std::string&) override { return std::unexpected(error_); }
  base::Result<> Set(const std::string&, const std::string&, const std::string&) override { return Refused(); }
  base::Result<> Remove(const std::string&, const std::string&) override { return std::unexpected(error_); }
  base::Result<> Fits(const std::string&, const std::string&, const std::string&) override { return {}; }

 private:
  std::unexpected<base::Error> Refused() const {
    base::Error e = error_;
    e.kind = base::ErrorKind::kRefused;  // nothing was asked of the Keychain
    return std::unexpected(std::move(e));
  }
  base::Error error_;
};

// Binds on the first call of the store, not when it is made.
class LazyKeychainStore final : public Store {
 public:
  base::Result<std::string> Get(const std::string& service, const std::string& user) override {
    return Inner().Get(service, user);
  }
  base::Result<> Set(const std::string& service, const std::string& user, const std::string& secret) override {
    return Inner().Set(service, user, secret);
  }
  base::Result<> Remove(const std::string& service, const std::string& user) override {
    return Inner().Remove(service, user);
  }
  base::Result<> PutBack(const std::string& service, const std::string& user,
                         const std::optional<std::string>& previous) override {
    return Inner().PutBack(service, user, previous);
  }
  base::Result<> Fits(const std::string& service, const std::string& user, const std::string& secret) override {
    return Inner().Fits(service, user, secret);
  }

 private:
  Store& Inner() {
    if (!inner_) {
      const auto& api = BoundApi();
      inner_ = api ? keychain::NewStore(*api) : std::make_unique<UnboundStore>(api.error());
    }
    return *inner_;
  }
  std::unique_ptr<Store> inner_;
};

}  // namespace

std::unique_ptr<Store> SystemStore(Options) { return std::make_unique<LazyKeychainStore>(); }

// The Keychain holds no connection of ours; a refusal is forgotten.
void Shutdown() { keychain::ForgetRefusal(); }

}  // namespace secret
