// The Keychain store's rules over its table of system calls (keychain.h).
// The file holds no call of the system's own: the macOS build binds the
// table from the frameworks (secret_macos.cpp), and the unit tests of every
// platform compile this file with a fake table (keychain_test.cpp).
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/interrupt.h"
#include "secret/keychain.h"

namespace secret::keychain {

namespace {

// What the store says when the Keychain would not give access: the user
// cancelled the prompt to unlock the keychain or to allow this program,
// typed a wrong password, or no prompt can be shown (an SSH login, a job
// without a desktop session). The Secret Service says the same where its
// unlock prompt is dismissed or cannot be shown; here too the store then
// counts as refused for the rest of the run, so that a second read does
// not ask again.
constexpr const char kRefusal[] = "failed to unlock correct collection 'login'";

std::mutex g_mu;
std::optional<base::Error> g_refused;  // under g_mu

bool IsRefusal(OSStatus status) {
  return status == errSecUserCanceled || status == errSecAuthFailed || status == errSecInteractionNotAllowed;
}

// The words of a result code, as Security's own descriptions have them
// (SecBase.h), for those a user may meet here.
const char* StatusWords(OSStatus status) {
  switch (status) {
    case -34: return "The disk is full";
    case -36: return "I/O error";
    case -50: return "One or more parameters passed to a function were not valid";
    case -61: return "Write permissions error";
    case -108: return "Failed to allocate memory";
    case errSecUserCanceled: return "User canceled the operation";
    case -25291: return "No keychain is available";
    case -25292: return "This keychain cannot be modified";
    case errSecAuthFailed: return "The user name or passphrase you entered is not correct";
    case -25294: return "The specified keychain could not be found";
    case -25295: return "The specified keychain is not a valid keychain file";
    case errSecDuplicateItem: return "The specified item already exists in the keychain";
    case errSecItemNotFound: return "The specified item could not be found in the keychain";
    case -25307: return "A default keychain could not be found";
    case errSecInteractionNotAllowed: return "User interaction is not allowed";
    case -26275: return "Unable to decode the provided data";
    case -34018: return "A required entitlement isn't present";
    default: return nullptr;
  }
}

std::string StatusText(OSStatus status) {
  const char* words = StatusWords(status);
  const std::string code = "OSStatus " + std::to_string(status);
  return words ? std::string(words) + " (" + code + ")" : code;
}

// A CoreFoundation object this code made or was given, released with it.
class Owned {
 public:
  Owned(const Api& api, CFTypeRef ref) : api_(&api), ref_(ref) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (ref_) api_->CFRelease(ref_);
  }
  CFTypeRef get() const { return ref_; }

 private:
  const Api* api_;
  CFTypeRef ref_;
};

class KeychainStore final : public Store {
 public:
  explicit KeychainStore(const Api& api) : api_(api) {}

  base::Result<std::string> Get(const std::string& service, const std::string& user) override {
    std::lock_guard lock(g_mu);
    if (g_refused) return std::unexpected(*g_refused);
    auto fail = [&](OSStatus status) { return Failure("reading", service, user, status, base::ErrorKind::kOther); };
    Owned service_ref(api_, Text(service));
    Owned user_ref(api_, Text(user));
    if (!service_ref.get() || !user_ref.get()) return fail(-108);
    const void* keys[] = {api_.kSecClass, api_.kSecAttrService, api_.kSecAttrAccount, api_.kSecReturnData,
                          api_.kSecMatchLimit};
    const void* values[] = {api_.kSecClassGenericPassword, service_ref.get(), user_ref.get(), api_.kCFBooleanTrue,
                            api_.kSecMatchLimitOne};
    Owned query(api_, Dictionary(keys, values, std::size(keys)));
    if (!query.get()) return fail(-108);
    CFTypeRef found = nullptr;
    const OSStatus status = api_.SecItemCopyMatching(static_cast<CFDictionaryRef>(query.get()), &found);
    Owned data(api_, found);
    if (status == errSecItemNotFound) return base::Fail(kNotFound, base::ErrorKind::kNotFound);
    if (status != errSecSuccess) return fail(status);
    if (!data.get() || api_.CFGetTypeID(data.get()) != api_.CFDataGetTypeID())
      return base::Fail("keychain: reading " + service + ":" + user + " failed: the item's data is not bytes");
    // The bytes as they are, as the other stores give them.
    const auto* bytes = reinterpret_cast<const char*>(api_.CFDataGetBytePtr(static_cast<CFDataRef>(data.get())));
    const CFIndex size = api_.CFDataGetLength(static_cast<CFDataRef>(data.get()));
    return bytes ? std::string(bytes, static_cast<size_t>(size)) : std::string();
  }

  // A console signal held meanwhile (base/interrupt.h) stops a write
  // before it begins, so that the caller puts back what it had written;
  // the write of an undo is never stopped.
  base::Result<> Set(const std::string& service, const std::string& user, const std::string& secret) override {
    if (int interrupt = base::Interrupted())
      return base::Fail(
          "keychain: writing " + service + ":" + user + " interrupted by " + base::InterruptName(interrupt),
          base::ErrorKind::kInterrupted);
    return Write(service, user, secret, /*undo=*/false);
  }

  base::Result<> Remove(const std::string& service, const std::string& user) override {
    return Delete(service, user, /*undo=*/false);
  }

  // An undo is tried also after a refusal: the item written before it is
  // this program's, which the Keychain lets it change without asking.
  base::Result<> PutBack(const std::string& service, const std::string& user,
                         const std::optional<std::string>& previous) override {
    return previous ? Write(service, user, *previous, /*undo=*/true) : Delete(service, user, /*undo=*/true);
  }

  base::Result<> Fits(const std::string&, const std::string&, const std::string&) override {
    return {};  // the Keychain sets no size limit of its own
  }

 private:
  base::Result<> Delete(const std::string& service, const std::string& user, bool undo) {
    std::lock_guard lock(g_mu);
    if (g_refused && !undo) return std::unexpected(*g_refused);
    auto fail = [&](OSStatus status) { return Failure("removing", service, user, status, base::ErrorKind::kOther); };
    Owned service_ref(api_, Text(service));
    Owned user_ref(api_, Text(user));
    if (!service_ref.get() || !user_ref.get()) return fail(-108);
    const void* keys[] = {api_.kSecClass, api_.kSecAttrService, api_.kSecAttrAccount};
    const void* values[] = {api_.kSecClassGenericPassword, service_ref.get(), user_ref.get()};
    Owned query(api_, Dictionary(keys, values, std::size(keys)));
    if (!query.get()) return fail(-108);
    const OSStatus status = api_.SecItemDelete(static_cast<CFDictionaryRef>(query.get()));
    if (status == errSecSuccess || status == errSecItemNotFound) return {};
    return fail(status);
  }

  // Adds the item, or replaces the data of the one there. The calls are
  // synchronous and each takes effect whole or not at all: a failure is a
  // refusal, nothing written.
  base::Result<> Write(const std::string& service, const std::string& user, const std::string& secret, bool undo) {
    std::lock_guard lock(g_mu);
    if (g_refused && !undo) return std::unexpected(*g_refused);
    auto fail = [&](OSStatus status) { return Failure("writing", service, user, status, base::ErrorKind::kRefused); };
    Owned service_ref(api_, Text(service));
    Owned user_ref(api_, Text(user));
    Owned data(api_, api_.CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(secret.data()),
                                       static_cast<CFIndex>(secret.size())));
    if (!service_ref.get() || !user_ref.get() || !data.get()) return fail(-108);
    const void* keys[] = {api_.kSecClass, api_.kSecAttrService, api_.kSecAttrAccount, api_.kSecValueData};
    const void* values[] = {api_.kSecClassGenericPassword, service_ref.get(), user_ref.get(), data.get()};
    Owned item(api_, Dictionary(keys, values, std::size(keys)));
    if (!item.get()) return fail(-108);
    const OSStatus added = api_.SecItemAdd(static_cast<CFDictionaryRef>(item.get()), nullptr);
    if (added == errSecSuccess) return {};
    if (added != errSecDuplicateItem) return fail(added);
    Owned query(api_, Dictionary(keys, values, 3));
    Owned change(api_, Dictionary(keys + 3, values + 3, 1));
    if (!query.get() || !change.get()) return fail(-108);
    const OSStatus updated =
        api_.SecItemUpdate(static_cast<CFDictionaryRef>(query.get()), static_cast<CFDictionaryRef>(change.get()));
    if (updated != errSecSuccess) return fail(updated);
    return {};
  }

  // The error of a call that answered `status`; a refusal of access is
  // remembered for the run. Called under g_mu.
  std::unexpected<base::Error> Failure(const char* doing, const std::string& service, const std::string& user,
                                       OSStatus status, base::ErrorKind kind) {
    if (IsRefusal(status)) {
      g_refused = base::Error(kRefusal, base::ErrorKind::kRefused);
      return std::unexpected(*g_refused);
    }
    return std::unexpected(base::Error(
        "keychain: " + std::string(doing) + " " + service + ":" + user + " failed: " + StatusText(status), kind));
  }

  CFTypeRef Text(const std::string& text) const {
    return api_.CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                        static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
  }

  CFTypeRef Dictionary(const void** keys, const void** values, size_t count) const {
    return api_.CFDictionaryCreate(nullptr, keys, values, static_cast<CFIndex>(count),
                                   api_.kCFTypeDictionaryKeyCallBacks, api_.kCFTypeDictionaryValueCallBacks);
  }

  Api api_;
};

constexpr Symbol kSymbols[] = {
    {"CFRelease", Framework::kCoreFoundation},
    {"CFGetTypeID", Framework::kCoreFoundation},
    {"CFDataGetTypeID", Framework::kCoreFoundation},
    {"CFDataCreate", Framework::kCoreFoundation},
    {"CFDataGetBytePtr", Framework::kCoreFoundation},
    {"CFDataGetLength", Framework::kCoreFoundation},
    {"CFStringCreateWithBytes", Framework::kCoreFoundation},
    {"CFDictionaryCreate", Framework::kCoreFoundation},
    {"kCFTypeDictionaryKeyCallBacks", Framework::kCoreFoundation},
    {"kCFTypeDictionaryValueCallBacks", Framework::kCoreFoundation},
    {"kCFBooleanTrue", Framework::kCoreFoundation},
    {"SecItemAdd", Framework::kSecurity},
    {"SecItemCopyMatching", Framework::kSecurity},
    {"SecItemUpdate", Framework::kSecurity},
    {"SecItemDelete", Framework::kSecurity},
    {"kSecClass", Framework::kSecurity},
    {"kSecClassGenericPassword", Framework::kSecurity},
    {"kSecAttrService", Framework::kSecurity},
    {"kSecAttrAccount", Framework::kSecurity},
    {"kSecValueData", Framework::kSecurity},
    {"kSecReturnData", Framework::kSecurity},
    {"kSecMatchLimit", Framework::kSecurity},
    {"kSecMatchLimitOne", Framework::kSecurity},
};

// Looks symbols up by name in the framework the list names for each.
class Binding {
 public:
  explicit Binding(const Resolve& resolve) : resolve_(resolve) {}

  void* Address(const char* name) {
    if (missing_) return nullptr;
    for (const Symbol& symbol : kSymbols) {
      if (std::string_view(symbol.name) != name) continue;
      void* address = resolve_(symbol.framework, name);
      if (!address) missing_ = std::string(name) + " in " + FrameworkPath(symbol.framework);
      return address;
    }
    missing_ = std::string(name) + " (not on the list of symbols)";
    return nullptr;
  }
  // A function.
  template <class Fn>
  void Function(Fn& fn, const char* name) {
    static_assert(sizeof(Fn) == sizeof(void*));
    void* address = Address(name);
    std::memcpy(&fn, &address, sizeof fn);
  }
  // A constant's address (kCFTypeDictionaryKeyCallBacks: a struct).
  template <class T>
  void AddressOf(const T*& where, const char* name) {
    where = static_cast<const T*>(Address(name));
  }
  // A constant's value (kSecClass: a CFStringRef variable).
  template <class T>
  void Value(T& value, const char* name) {
    const void* address = Address(name);
    value = address ? *static_cast<const T*>(address) : T{};
  }
  const std::optional<std::string>& missing() const { return missing_; }

 private:
  const Resolve& resolve_;
  std::optional<std::string> missing_;
};

}  // namespace

const char* FrameworkPath(Framework framework) {
  switch (framework) {
    case Framework::kCoreFoundation: return "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";
    case Framework::kSecurity: return "/System/Library/Frameworks/Security.framework/Security";
  }
  return "";
}

std::span<const Symbol> Symbols() { return kSymbols; }

base::Result<Api> Bind(const Resolve& resolve) {
  Api api;
  Binding b(resolve);
  b.Function(api.CFRelease, "CFRelease");
  b.Function(api.CFGetTypeID, "CFGetTypeID");
  b.Function(api.CFDataGetTypeID, "CFDataGetTypeID");
  b.Function(api.CFDataCreate, "CFDataCreate");
  b.Function(api.CFDataGetBytePtr, "CFDataGetBytePtr");
  b.Function(api.CFDataGetLength, "CFDataGetLength");
  b.Function(api.CFStringCreateWithBytes, "CFStringCreateWithBytes");
  b.Function(api.CFDictionaryCreate, "CFDictionaryCreate");
  b.AddressOf(api.kCFTypeDictionaryKeyCallBacks, "kCFTypeDictionaryKeyCallBacks");
  b.AddressOf(api.kCFTypeDictionaryValueCallBacks, "kCFTypeDictionaryValueCallBacks");
  b.Value(api.kCFBooleanTrue, "kCFBooleanTrue");
  b.Function(api.SecItemAdd, "SecItemAdd");
  b.Function(api.SecItemCopyMatching, "SecItemCopyMatching");
  b.Function(api.SecItemUpdate, "SecItemUpdate");
  b.Function(api.SecItemDelete, "SecItemDelete");
  b.Value(api.kSecClass, "kSecClass");
  b.Value(api.kSecClassGenericPassword, "kSecClassGenericPassword");
  b.Value(api.kSecAttrService, "kSecAttrService");
  b.Value(api.kSecAttrAccount, "kSecAttrAccount");
  b.Value(api.kSecValueData, "kSecValueData");
  b.Value(api.kSecReturnData, "kSecReturnData");
  b.Value(api.kSecMatchLimit, "kSecMatchLimit");
  b.Value(api.kSecMatchLimitOne, "kSecMatchLimitOne");
  if (b.missing()) return base::Fail("keychain: the system has no " + *b.missing());
  return api;
}

std::unique_ptr<Store> NewStore(const Api& api) { return std::make_unique<KeychainStore>(api); }

void ForgetRefusal() {
  std::lock_guard lock(g_mu);
  g_refused.reset();
}

}  // namespace secret::keychain
