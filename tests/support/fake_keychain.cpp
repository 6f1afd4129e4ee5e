/*
 * An in-memory imitation of the CoreFoundation and Keychain calls that a secret store needs,
 * handed out as the table of functions and constants in api_. Callers build reference-counted
 * objects and dictionaries with it; the four item functions parse those with Read, log the call,
 * give a scripted status if one is queued, and otherwise work on the items map. Plain C functions
 * carry no context, so they find the fake through g_fake: one FakeKeychain at a time, alive for as
 * long as item calls are made.
 */
#include "fake_keychain.h"

#include <optional>
#include <set>

namespace testsupport {

namespace {

using namespace secret::keychain;

// A CoreFoundation object of the fake: a string, data, a dictionary (which
// holds a reference to each key and value, as one made with the CFType
// callbacks does) or a boolean. The constants are never freed.
struct Object {
  // The values double as the type ids that GetTypeID returns.
  enum Kind { kString = 1, kData, kDictionary, kBoolean } kind;
  std::string bytes;
  std::vector<std::pair<const Object*, const Object*>> entries;
  // The one reference belongs to whoever created the object.
  int refs = 1;
  bool constant = false;
};

FakeKeychain* g_fake = nullptr;
// Heap objects not yet freed: Make adds one, the last Release takes one off. Constants don't
// count.
int g_live = 0;

// Read knows these objects by address, so the name given here decides no match.
Object Constant(Object::Kind kind, const char* name) { return Object{kind, name, {}, 1, true}; }
Object g_class = Constant(Object::kString, "class");
Object g_generic_password = Constant(Object::kString, "genp");
Object g_service = Constant(Object::kString, "svce");
Object g_account = Constant(Object::kString, "acct");
Object g_value_data = Constant(Object::kString, "v_Data");
Object g_return_data = Constant(Object::kString, "r_Data");
Object g_match_limit = Constant(Object::kString, "m_Limit");
Object g_match_limit_one = Constant(Object::kString, "m_LimitOne");
Object g_true = Constant(Object::kBoolean, "true");
// Stand-ins for the callbacks' structs: only their addresses are compared.
struct CallBacks {
  int tag;
};
const CallBacks g_key_callbacks{1};
const CallBacks g_value_callbacks{2};

const Object* Of(CFTypeRef ref) { return static_cast<const Object*>(ref); }
template <class Ref>
Ref As(const Object* object) {
  return reinterpret_cast<Ref>(object);
}

// Heap objects of the fake are all made here, which keeps g_live right. The caller owns the result
// and must Release it.
CFTypeRef Make(Object object) {
  ++g_live;
  return new Object(std::move(object));
}

void Retain(const Object* object) {
  if (!object->constant) ++const_cast<Object*>(object)->refs;
}

// Frees on the last reference and passes the release on to a dictionary's entries. A string put in
// a dictionary has 2 references; its maker's release leaves 1, and releasing the dictionary then
// frees both, taking g_live down by 2.
void Release(CFTypeRef ref) {
  auto* object = const_cast<Object*>(Of(ref));
  if (object->constant) return;
  if (--object->refs > 0) return;
  for (const auto& [key, value] : object->entries) {
    Release(key);
    Release(value);
  }
  delete object;
  --g_live;
}

CFTypeID GetTypeID(CFTypeRef ref) { return static_cast<CFTypeID>(Of(ref)->kind); }
CFTypeID DataTypeID() { return Object::kData; }

CFDataRef DataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  return As<CFDataRef>(
      Of(Make(Object{Object::kData, std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length))})));
}
// Borrowed from the object: the pointer is good only until the data is released.
const UInt8* DataBytes(CFDataRef data) { return reinterpret_cast<const UInt8*>(Of(data)->bytes.data()); }
CFIndex DataLength(CFDataRef data) { return static_cast<CFIndex>(Of(data)->bytes.size()); }

CFStringRef StringCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length, CFStringEncoding encoding,
                         Boolean external) {
  if (encoding != kCFStringEncodingUTF8 || external) return nullptr;
  return As<CFStringRef>(Of(
      Make(Object{Object::kString, std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length))})));
}

CFDictionaryRef DictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex count,
                                 const CFDictionaryKeyCallBacks* key_callbacks,
                                 const CFDictionaryValueCallBacks* value_callbacks) {
  // Only dictionaries that own their entries are asked for.
  if (key_callbacks != reinterpret_cast<const CFDictionaryKeyCallBacks*>(&g_key_callbacks) ||
      value_callbacks != reinterpret_cast<const CFDictionaryValueCallBacks*>(&g_value_callbacks))
    return nullptr;
  Object dict{Object::kDictionary};
  for (CFIndex i = 0; i < count; ++i) {
    // The dictionary takes its own references, so the caller may release its keys and values right
    // after creation.
    Retain(Of(keys[i]));
    Retain(Of(values[i]));
    dict.entries.emplace_back(Of(keys[i]), Of(values[i]));
  }
  return As<CFDictionaryRef>(Of(Make(std::move(dict))));
}

// What a query or an item's attributes say, when the Keychain would take
// them: the class is a generic password, the service and account are
// strings, and no key is there that the store has no use for.
struct Query {
  // Service, then account: the same pair that keys the items map.
  std::pair<std::string, std::string> item;
  // Borrowed from the dictionary that was read, with no reference taken, so it must not be used
  // after that dictionary goes.
  const Object* data = nullptr;
  bool return_data = false;
  bool limit_one = false;
};

std::optional<Query> Read(CFDictionaryRef ref) {
  const Object* dict = Of(ref);
  if (dict == nullptr || dict->kind != Object::kDictionary) return std::nullopt;
  Query q;
  bool generic = false, service = false, account = false;
  std::set<const Object*> seen;
  for (const auto& [key, value] : dict->entries) {
    // DictionaryCreate keeps repeated keys as given; a query that has one is refused here.
    if (!seen.insert(key).second) return std::nullopt;
    if (key == &g_class) {
      // Another class is not refused at once: generic stays false and the check after the loop
      // turns the query down.
      generic = value == &g_generic_password;
    } else if (key == &g_service && value->kind == Object::kString) {
      q.item.first = value->bytes;
      service = true;
    } else if (key == &g_account && value->kind == Object::kString) {
      q.item.second = value->bytes;
      account = true;
    } else if (key == &g_value_data && value->kind == Object::kData) {
      q.data = value;
    } else if (key == &g_return_data && value == &g_true) {
      q.return_data = true;
    } else if (key == &g_match_limit && value == &g_match_limit_one) {
      q.limit_one = true;
    } else {
      // Reached by unknown keys and also by known keys with the wrong kind of value, such as an
      // account given as data.
      return std::nullopt;
    }
  }
  if (!generic || !service || !account) return std::nullopt;
  return q;
}

// The answer to a dictionary whose shape the operation doesn't accept.
constexpr OSStatus kParam = -50;

// The scripted answer of the next call of `kind` on the item's account
// ("update app_secret"), or else of any call of `kind`, if any.
std::optional<OSStatus> Scripted(const char* kind, const std::optional<Query>& q) {
  // The key with the account goes first, and a queue that has run empty is passed over. With one
  // status under "update app_secret" and one under "update", the first update of app_secret takes
  // the former, the second the latter, and the third runs normally. An unreadable query has "?"
  // for its account.
  for (const std::string& key : {std::string(kind) + " " + (q ? q->item.second : "?"), std::string(kind)}) {
    auto it = g_fake->scripted.find(key);
    if (it == g_fake->scripted.end() || it->second.empty()) continue;
    const OSStatus status = it->second.front();
    it->second.pop_front();
    return status;
  }
  return std::nullopt;
}

// Called before the scripted answer and the checks, so refused and failed calls are in the log
// too.
void Record(const char* kind, const std::optional<Query>& q) {
  g_fake->calls.push_back(std::string(kind) + " " + (q ? q->item.second : "?"));
}

OSStatus Add(CFDictionaryRef attributes, CFTypeRef* result) {
  auto q = Read(attributes);
  Record("add", q);
  if (result) *result = nullptr;
  // A scripted status ends the call before the items are touched, so even a scripted success
  // stores nothing.
  if (auto status = Scripted("add", q)) return *status;
  if (!q || !q->data || q->return_data || q->limit_one) return kParam;
  // An existing item keeps its old value; changing it takes Update.
  if (g_fake->items.contains(q->item)) return errSecDuplicateItem;
  g_fake->items[q->item] = q->data->bytes;
  return errSecSuccess;
}

OSStatus CopyMatching(CFDictionaryRef query, CFTypeRef* result) {
  auto q = Read(query);
  Record("copy", q);
  *result = nullptr;
  if (auto status = Scripted("copy", q)) return *status;
  // A lookup must ask for the data and for a single match, and must not carry data of its own.
  if (!q || q->data || !q->return_data || !q->limit_one) return kParam;
  // A match gives the caller a new object to release. With data_as_text it is a string, so its
  // type id differs from the one DataTypeID gives.
  auto it = g_fake->items.find(q->item);
  if (it == g_fake->items.end()) return errSecItemNotFound;
  *result = Make(Object{g_fake->data_as_text ? Object::kString : Object::kData, it->second});
  return errSecSuccess;
}

OSStatus Update(CFDictionaryRef query, CFDictionaryRef attributes) {
  auto q = Read(query);
  Record("update", q);
  if (auto status = Scripted("update", q)) return *status;
  // The change is checked by hand because Read would insist on class, service and account, while a
  // change holds the new data and nothing else.
  const Object* change = Of(attributes);
  if (!q || q->data || q->return_data || q->limit_one || change->entries.size() != 1 ||
      change->entries[0].first != &g_value_data || change->entries[0].second->kind != Object::kData)
    return kParam;
  auto it = g_fake->items.find(q->item);
  // A missing item is reported, not created.
  if (it == g_fake->items.end()) return errSecItemNotFound;
  it->second = change->entries[0].second->bytes;
  return errSecSuccess;
}

OSStatus Delete(CFDictionaryRef query) {
  auto q = Read(query);
  Record("delete", q);
  if (auto status = Scripted("delete", q)) return *status;
  if (!q || q->data || q->return_data || q->limit_one) return kParam;
  // The erase count is 0 or 1, as the pair is unique in the map.
  return g_fake->items.erase(q->item) ? errSecSuccess : errSecItemNotFound;
}

}  // namespace

FakeKeychain::FakeKeychain() {
  g_fake = this;
  // Each fake starts its count afresh, so live_objects tells of one test's objects.
  g_live = 0;
  api_.CFRelease = Release;
  api_.CFGetTypeID = GetTypeID;
  api_.CFDataGetTypeID = DataTypeID;
  api_.CFDataCreate = DataCreate;
  api_.CFDataGetBytePtr = DataBytes;
  api_.CFDataGetLength = DataLength;
  api_.CFStringCreateWithBytes = StringCreate;
  api_.CFDictionaryCreate = DictionaryCreate;
  api_.kCFTypeDictionaryKeyCallBacks = reinterpret_cast<const CFDictionaryKeyCallBacks*>(&g_key_callbacks);
  api_.kCFTypeDictionaryValueCallBacks = reinterpret_cast<const CFDictionaryValueCallBacks*>(&g_value_callbacks);
  api_.kCFBooleanTrue = As<CFBooleanRef>(&g_true);
  api_.SecItemAdd = Add;
  api_.SecItemCopyMatching = CopyMatching;
  api_.SecItemUpdate = Update;
  api_.SecItemDelete = Delete;
  api_.kSecClass = As<CFStringRef>(&g_class);
  api_.kSecClassGenericPassword = As<CFStringRef>(&g_generic_password);
  api_.kSecAttrService = As<CFStringRef>(&g_service);
  api_.kSecAttrAccount = As<CFStringRef>(&g_account);
  api_.kSecValueData = As<CFStringRef>(&g_value_data);
  api_.kSecReturnData = As<CFStringRef>(&g_return_data);
  api_.kSecMatchLimit = As<CFStringRef>(&g_match_limit);
  api_.kSecMatchLimitOne = As<CFStringRef>(&g_match_limit_one);
}

// Item calls must have ended by now, since they go through g_fake; Release does not use it.
FakeKeychain::~FakeKeychain() { g_fake = nullptr; }

int FakeKeychain::live_objects() const { return g_live; }

}  // namespace testsupport
