// The macOS Keychain as the secret store: one generic password per item
// (class kSecClassGenericPassword, kSecAttrService the service,
// kSecAttrAccount the user, the secret's bytes its data) in the user's
// default keychain, the login keychain.
//
// The store calls the system only through the table Api: CoreFoundation's
// and the Security framework's functions and constants. On macOS the table
// is bound from the frameworks with dlopen and dlsym (secret_macos.cpp): no
// SDK is needed to build, and the binary loads no framework until the
// store is first used. Tests bind it to a fake of the Keychain instead, so
// the store's rules run on every platform.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "secret/secret.h"

namespace secret::keychain {

// CoreFoundation's and the Security framework's types, as their headers
// declare them (CFBase.h, CFData.h, CFDictionary.h, CFString.h, SecBase.h).
struct CFOpaque;
using CFTypeRef = const void*;
using CFStringRef = const CFOpaque*;
using CFDataRef = const CFOpaque*;
using CFDictionaryRef = const CFOpaque*;
using CFBooleanRef = const CFOpaque*;
using CFAllocatorRef = const CFOpaque*;
using CFIndex = long;
using CFTypeID = unsigned long;
using CFStringEncoding = std::uint32_t;
using Boolean = unsigned char;
using UInt8 = unsigned char;
using OSStatus = std::int32_t;
struct CFDictionaryKeyCallBacks;
struct CFDictionaryValueCallBacks;

inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

// The result codes the store tells apart (SecBase.h).
inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecUserCanceled = -128;
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;

// The functions and constants the store uses. Each C signature below was
// checked against Apple's documentation of the symbol (developer.apple.com/
// documentation/<framework>/<symbol>: corefoundation/cfrelease,
// corefoundation/cfgettypeid, corefoundation/cfdatagettypeid,
// corefoundation/cfdatacreate, corefoundation/cfdatagetbyteptr,
// corefoundation/cfdatagetlength, corefoundation/cfstringcreatewithbytes,
// corefoundation/cfdictionarycreate, corefoundation/kcftypedictionarykeycallbacks,
// corefoundation/kcftypedictionaryvaluecallbacks, corefoundation/kcfbooleantrue;
// security/secitemadd(_:_:), security/secitemcopymatching(_:_:),
// security/secitemupdate(_:_:), security/secitemdelete(_:), security/ksecclass,
// security/ksecclassgenericpassword, security/ksecattrservice,
// security/ksecattraccount, security/ksecvaluedata, security/ksecreturndata,
// security/ksecmatchlimit, security/ksecmatchlimitone) and against the
// frameworks' headers as they declare them.
struct Api {
  // CoreFoundation.
  void (*CFRelease)(CFTypeRef cf) = nullptr;
  CFTypeID (*CFGetTypeID)(CFTypeRef cf) = nullptr;
  CFTypeID (*CFDataGetTypeID)() = nullptr;
  CFDataRef (*CFDataCreate)(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length) = nullptr;
  const UInt8* (*CFDataGetBytePtr)(CFDataRef data) = nullptr;
  CFIndex (*CFDataGetLength)(CFDataRef data) = nullptr;
  CFStringRef (*CFStringCreateWithBytes)(CFAllocatorRef alloc, const UInt8* bytes, CFIndex num_bytes,
                                         CFStringEncoding encoding, Boolean is_external_representation) = nullptr;
  CFDictionaryRef (*CFDictionaryCreate)(CFAllocatorRef allocator, const void** keys, const void** values,
                                        CFIndex num_values, const CFDictionaryKeyCallBacks* key_callbacks,
                                        const CFDictionaryValueCallBacks* value_callbacks) = nullptr;
  const CFDictionaryKeyCallBacks* kCFTypeDictionaryKeyCallBacks = nullptr;      // the constant's address
  const CFDictionaryValueCallBacks* kCFTypeDictionaryValueCallBacks = nullptr;  // the constant's address
  CFBooleanRef kCFBooleanTrue = nullptr;
  // Security.
  OSStatus (*SecItemAdd)(CFDictionaryRef attributes, CFTypeRef* result) = nullptr;
  OSStatus (*SecItemCopyMatching)(CFDictionaryRef query, CFTypeRef* result) = nullptr;
  OSStatus (*SecItemUpdate)(CFDictionaryRef query, CFDictionaryRef attributes_to_update) = nullptr;
  OSStatus (*SecItemDelete)(CFDictionaryRef query) = nullptr;
  CFStringRef kSecClass = nullptr;
  CFStringRef kSecClassGenericPassword = nullptr;
  CFStringRef kSecAttrService = nullptr;
  CFStringRef kSecAttrAccount = nullptr;
  CFStringRef kSecValueData = nullptr;
  CFStringRef kSecReturnData = nullptr;
  CFStringRef kSecMatchLimit = nullptr;
  CFStringRef kSecMatchLimitOne = nullptr;
};

enum class Framework { kCoreFoundation, kSecurity };

// The framework's binary, as dlopen takes it (the system's shared cache
// holds it: no file need be at that path).
const char* FrameworkPath(Framework framework);

// Every symbol the table is bound from, with the framework that exports it.
struct Symbol {
  const char* name;
  Framework framework;
};
std::span<const Symbol> Symbols();

// The address of a framework's symbol (a function, or a constant's
// variable), or null.
using Resolve = std::function<void*(Framework framework, const char* name)>;

// The table bound through `resolve`, each symbol looked up in the framework
// that Symbols() names for it; an error naming the first symbol not found.
base::Result<Api> Bind(const Resolve& resolve);

// The store on the Keychain reached through `api`.
std::unique_ptr<Store> NewStore(const Api& api);

// Forgets that the Keychain refused access for the run (see NewStore's
// store): Shutdown's part.
void ForgetRefusal();

}  // namespace secret::keychain
