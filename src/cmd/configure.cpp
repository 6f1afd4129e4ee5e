// configure: asks for the app key and secret and stores them.
#include <string>
#include <string_view>

#include "base/console.h"
#include "base/line_reader.h"
#include "base/unicode.h"
#include "cmd/commands.h"
#include "internal/config/config.h"

namespace cmd {

namespace {

// The longest answer taken, its line end (LF or CR LF) not counted; a key or
// a secret is far shorter. Reading stops there, so that input without end
// fails instead of filling the memory.
constexpr size_t kMaxAnswer = 65536;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

base::Result<> runConfigure(const Deps& deps, cli::Context& ctx) {
  base::LineReader reader(ctx.in, kMaxAnswer, "appkey或appsecret过长: 超过 " + std::to_string(kMaxAnswer) + " 字节");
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
