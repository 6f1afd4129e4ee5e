#include "internal/client/bizparams.h"

#include "base/file.h"

namespace internal::client {

namespace {

// Parses business parameters: an object, or null for none. The error is
// the reader's text.
base::Result<BizParams> ParseParams(const std::string& text) {
  auto value = json::Parse(text);
  if (!value) return std::unexpected(value.error());
  if (std::holds_alternative<std::nullptr_t>(value->v)) return BizParams{};
  if (auto* obj = std::get_if<json::Object>(&value->v)) return BizParams{std::move(*obj)};
  const char* kind = std::holds_alternative<json::Array>(value->v)    ? "array"
                     : std::holds_alternative<std::string>(value->v)  ? "string"
                     : std::holds_alternative<json::Number>(value->v) ? "number"
                                                                      : "bool";
  return base::Fail(std::string("json: cannot unmarshal ") + kind + " into business parameters of type object");
}

}  // namespace

base::Result<BizParams> LoadBizContent(const std::string& jsonStr, const std::string& filePath) {
  if (!filePath.empty()) {
    // Bounded, but not limited to regular files: /dev/stdin and <(cmd) are
    // how large parameters arrive.
    auto data = base::ReadFile(filePath, {.max_bytes = base::kMaxInputBytes});
    if (!data) return base::FailWrap("读取文件失败: ", std::move(data.error()));
    auto params = ParseParams(*data);
    if (!params) return base::Fail("文件不是合法的json格式: " + params.error().message + ", 文件内容: " + *data);
    return params;
  }
  if (!jsonStr.empty()) {
    auto params = ParseParams(jsonStr);
    if (!params)
      return base::Fail("json字符串格式错误: " + params.error().message + ", json字符串: " + jsonStr +
                        ",请尝试--file 方式");
    return params;
  }
  return base::Fail("必须提供 --json 或 --file 参数");
}

}  // namespace internal::client
