#include "base/openssl_config.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/ascii.h"
#include "base/file.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// A configuration is a few kilobytes; includes nest a few deep.
constexpr size_t kMaxConfigBytes = size_t(1) << 20;
constexpr int kMaxDepth = 8;

// The path of an ".include" line (".include path", ".include = path"), if
// the line is one.
std::string IncludeOf(std::string_view line) {
  line = TrimBlanks(line);
  constexpr std::string_view kInclude = ".include";
  if (!line.starts_with(kInclude)) return "";
  line.remove_prefix(kInclude.size());
  if (!line.empty() && line.front() != '=' && line.front() != ' ' && line.front() != '\t') return "";
  line = TrimBlanks(line);
  if (line.starts_with('=')) line = TrimBlanks(line.substr(1));
  return std::string(line);
}

Result<> CheckConfig(const std::string& path, int depth);

// An included path: a file, or a directory whose *.cnf and *.conf files are
// read. Relative paths are taken from OPENSSL_CONF_INCLUDE, else from the
// working directory.
Result<> CheckIncluded(std::string path, int depth) {
  if (fs::path(path).is_relative()) {
    if (const char* prefix = std::getenv("OPENSSL_CONF_INCLUDE"); prefix != nullptr && prefix[0] != '\0')
      path = (fs::path(prefix) / path).string();
  }
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return CheckConfig(path, depth);
  for (const auto& entry : fs::directory_iterator(path, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".cnf") || name.ends_with(".conf")) {
      if (auto ok = CheckConfig(entry.path().string(), depth); !ok) return ok;
    }
  }
  return {};
}

Result<> CheckConfig(const std::string& path, int depth) {
  auto text = ReadFile(path, {.max_bytes = kMaxConfigBytes, .regular_only = true});
  if (!text) {
    // Refused by the rules above: reported. Not there or not readable:
    // OpenSSL's to report.
    if (text.error().message.starts_with("read ")) return std::unexpected(text.error());
    return {};
  }
  if (depth >= kMaxDepth) return {};
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string included = IncludeOf(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (included.empty()) continue;
    if (auto ok = CheckIncluded(included, depth + 1); !ok) return ok;
  }
  return {};
}

}  // namespace

Result<> OpenSslConfigReadable() {
  static const Result<> checked = []() -> Result<> {
    const char* conf = std::getenv("OPENSSL_CONF");
    if (conf == nullptr || conf[0] == '\0') return {};
    if (auto ok = CheckConfig(conf, 0); !ok) return FailWrap("OPENSSL_CONF: ", ok.error());
    return {};
  }();
  return checked;
}

}  // namespace base
