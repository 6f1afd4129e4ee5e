// configure: asks for the app key and secret and stores them.
#include <cstring>
#include <string>
#include <string_view>

#include "base/console.h"
#include "base/unicode.h"
#include "cmd/commands.h"
#include "internal/config/config.h"

namespace cmd {

namespace {

// The longest answer taken, its line end (LF or CR LF) not counted; a key or
// a secret is far shorter. Reading stops there, so that input without end
// fails instead of filling the memory.
constexpr size_t kMaxAnswer = 65536;

// The length of `line` without its line end. A CR at the end counts as part
// of the line end, also before a line feed still to come.
size_t AnswerLength(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line.size();
}

// Reads lines through one buffer, so that input arriving all at once is
// split line by line.
class LineReader {
 public:
  explicit LineReader(base::Source& in) : in_(in) {}

  // The characters up to and including the next line feed; at the end of
  // input, or on a read error, what was read so far. Fails, reading no
  // further, once the answer is longer than kMaxAnswer.
  base::Result<std::string> ReadLine() {
    std::string line;
    for (;;) {
      if (pos_ == len_) {
        auto got = in_.Read(buf_, sizeof buf_);
        if (!got || *got == 0) return line;
        pos_ = 0;
        len_ = *got;
      }
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : len_ - pos_;
      line.append(start, take);
      pos_ += take;
      if (AnswerLength(line) > kMaxAnswer)
        return base::Fail("appkey或appsecret过长: 超过 " + std::to_string(kMaxAnswer) + " 字节");
      if (nl) return line;
    }
  }

 private:
  base::Source& in_;
  char buf_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

base::Result<> runConfigure(const Deps& deps, cli::Context& ctx) {
  LineReader reader(ctx.in);
  (void)ctx.out.Write("请输入appkey:\n");
  auto key_line = reader.ReadLine();
  if (!key_line) return std::unexpected(std::move(key_line.error()));
  // Windows tools (Windows PowerShell 5.1's `Out-File -Encoding UTF8`, older
  // Notepad) start a UTF-8 file with a byte order mark: it is no part of
  // the key.
  std::string_view key_text = *key_line;
  if (key_text.starts_with(kUtf8Bom)) key_text.remove_prefix(kUtf8Bom.size());
  std::string appKey = base::TrimSpace(key_text);
  (void)ctx.out.Write("请输入appsecret:\n");
  base::Result<std::string> secret_line;
  {
    base::EchoOff hidden(ctx.in);
    secret_line = reader.ReadLine();
  }
  if (!secret_line) return std::unexpected(std::move(secret_line.error()));
  std::string appSecret = base::TrimSpace(*secret_line);
  if (appKey.empty() || appSecret.empty()) return base::Fail("appkey和appsecret不能为空");
  if (auto saved = internal::config::SaveAuth(ctx.getenv, deps.secrets, appKey, appSecret); !saved)
    return base::FailWrap("保存配置文件失败: ", std::move(saved.error()));
  (void)ctx.out.Write("配置已经保存\n");
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewConfigureCmd(const Deps& deps) {
  return std::make_unique<cli::Command>(cli::Command{
      .Use = "configure",
      .Short = "配置开放平台appkey和appsecret",
      .Long = "配置开放平台appkey和appsecret",
      .Run = [&deps](cli::Context& ctx, cli::Command&, const cli::Args&) { return runConfigure(deps, ctx); },
  });
}

}  // namespace cmd
