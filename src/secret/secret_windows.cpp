// The Windows Credential Manager: one generic credential per item, its
// target name "<service>:<user>", its user name the user, and the secret's
// UTF-8 bytes as its blob, kept for the local machine, with the comment
// kUtf8Comment that says so. Windows' own tools (cmdkey, the Control Panel)
// write the blob in UTF-16LE instead; such a blob is read as what it is.
#include "secret/secret.h"

#include <windows.h>
#include <wincred.h>

#include "base/interrupt.h"
#include "base/utf8.h"
#include "base/wide_windows.h"
#include "base/winerror_windows.h"

namespace secret {

namespace {

std::wstring TargetName(const std::string& service, const std::string& user) {
  return base::Widen(service + ":" + user);
}

// The comment of every item this program writes: its blob is UTF-8.
constexpr wchar_t kUtf8Comment[] = L"cvl-cli: UTF-8";

// The secret in a credential's blob. Of an item of ours (its comment says
// so), the bytes as they are. Of any other item, the blob is UTF-16LE when
// it can only be that: of even length, and holding a NUL byte (which no
// UTF-8 text typed as a key or secret does) or not being UTF-8 at all; or
// when it was not kept for the local machine, as this program has always
// kept its items (cmdkey and the Control Panel keep theirs for the
// enterprise, roaming with the profile). So an item of an earlier version
// of this program, which wrote no comment, still reads as it was written.
std::string SecretOfBlob(const CREDENTIALW& cred) {
  std::string_view blob(reinterpret_cast<const char*>(cred.CredentialBlob), cred.CredentialBlobSize);
  if (cred.Comment && std::wstring_view(cred.Comment) == kUtf8Comment) return std::string(blob);
  const bool ours_before = cred.Persist == CRED_PERSIST_LOCAL_MACHINE;
  if (blob.size() % 2 != 0 || (ours_before && blob.find('\0') == std::string_view::npos && base::IsUtf8(blob)))
    return std::string(blob);
  std::wstring utf16(blob.size() / 2, L'\0');
  for (size_t i = 0; i < utf16.size(); ++i)
    utf16[i] = static_cast<wchar_t>(static_cast<unsigned char>(blob[2 * i]) |
                                    static_cast<unsigned char>(blob[2 * i + 1]) << 8);
  while (!utf16.empty() && utf16.back() == L'\0') utf16.pop_back();  // a terminator some tools store
  return base::Narrow(utf16);
}

// The Credential Manager: one generic credential per item, its target
// "<service>:<user>", the secret its blob.
class CredentialManagerStore final : public Store {
 public:
  base::Result<std::string> Get(const std::string& service, const std::string& user) override {
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(TargetName(service, user).c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      DWORD code = GetLastError();
      if (code == ERROR_NOT_FOUND) return base::Fail(kNotFound, base::ErrorKind::kNotFound);
      return base::Fail("credential manager: reading " + service + ":" + user +
                        " failed: " + base::WindowsErrorText(code));
    }
    std::string secret = SecretOfBlob(*cred);
    CredFree(cred);
    return secret;
  }

  base::Result<> Fits(const std::string& service, const std::string& user, const std::string& secret) override {
    if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
      return base::Fail("credential manager: the secret of " + service + ":" + user + " is too long");
    return {};
  }

  base::Result<> Remove(const std::string& service, const std::string& user) override {
    if (CredDeleteW(TargetName(service, user).c_str(), CRED_TYPE_GENERIC, 0)) return {};
    DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return {};
    return base::Fail("credential manager: removing " + service + ":" + user +
                      " failed: " + base::WindowsErrorText(code));
  }

  // A console event held meanwhile (base/interrupt.h) stops a write before
  // it begins, so that the caller puts back what it had written; the
  // write of an undo is never stopped.
  base::Result<> Set(const std::string& service, const std::string& user, const std::string& secret) override {
    if (int interrupt = base::Interrupted())
      return base::Fail(
          "credential manager: writing " + service + ":" + user + " interrupted by " + base::InterruptName(interrupt),
          base::ErrorKind::kInterrupted);
    return Write(service, user, secret);
  }

  base::Result<> PutBack(const std::string& service, const std::string& user,
                         const std::optional<std::string>& previous) override {
    return previous ? Write(service, user, *previous) : Remove(service, user);
  }

 private:
  base::Result<> Write(const std::string& service, const std::string& user, const std::string& secret) {
    if (auto fits = Fits(service, user, secret); !fits) return fits;
    std::wstring target = TargetName(service, user);
    std::wstring user_name = base::Widen(user);
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user_name.data();
    cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    std::wstring comment = kUtf8Comment;
    cred.Comment = comment.data();
    // The call is synchronous: its failure is a refusal, nothing written.
    if (!CredWriteW(&cred, 0))
      return base::Fail(
          "credential manager: writing " + service + ":" + user + " failed: " + base::WindowsErrorText(GetLastError()),
          base::ErrorKind::kRefused);
    return {};
  }
};

}  // namespace

std::unique_ptr<Store> SystemStore(Options) { return std::make_unique<CredentialManagerStore>(); }

// The Credential Manager holds no connection of ours.
void Shutdown() {}

}  // namespace secret
