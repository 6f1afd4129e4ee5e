#include "internal/models/company.h"

#include <array>
#include <optional>

#include "base/text.h"
#include "json/json.h"

namespace internal::models {

namespace {

void Member(std::string& out, const char* key, const std::string& value) {
  if (out.back() != '{') out += ',';
  json::AppendString(out, key);
  out += ':';
  json::AppendString(out, value);
}

void Member(std::string& out, const char* key, int64_t value) {
  if (out.back() != '{') out += ',';
  json::AppendString(out, key);
  out += ':' + std::to_string(value);
}

using ItemField = std::string CompanyItem::*;
constexpr std::array<std::pair<const char*, ItemField>, 10> kItemFields = {{
    {"companyId", &CompanyItem::CompanyId},
    {"companyCode", &CompanyItem::CompanyCode},
    {"companyName", &CompanyItem::CompanyName},
    {"busiBrand", &CompanyItem::BusiBrand},
    {"fax", &CompanyItem::Fax},
    {"tel", &CompanyItem::Tel},
    {"groupId", &CompanyItem::GroupId},
    {"groupName", &CompanyItem::GroupName},
    {"currencyCode", &CompanyItem::CurrencyCode},
    {"currencyName", &CompanyItem::CurrencyName},
}};

// The index of the field whose key matches: exactly first, else without
// regard to case; -1 for none.
template <size_t N>
int MatchKey(const std::string& key, const std::array<const char*, N>& keys) {
  for (size_t i = 0; i < N; ++i)
    if (key == keys[i]) return static_cast<int>(i);
  for (size_t i = 0; i < N; ++i)
    if (base::FoldEqual(key, keys[i])) return static_cast<int>(i);
  return -1;
}

base::Error KindError(json::Kind kind, const std::string& where, const char* type) {
  return base::Error("json: cannot unmarshal " + std::string(json::KindName(kind)) + " into " + where +
                     " of type " + type);
}

// Decodes a text field: a string, or null for no change.
void DecodeText(const json::Raw& v, std::string& field, const std::string& where,
                std::optional<base::Error>& first_error) {
  if (v.kind == json::Kind::Null) return;
  if (v.kind == json::Kind::String) {
    field = json::StringValue(v);
  } else if (!first_error) {
    first_error = KindError(v.kind, where, "string");
  }
}

}  // namespace

std::string CompanyQueryRequest::ToJSON() const {
  std::string out = "{";
  Member(out, "companyCode", CompanyCode);
  Member(out, "companyName", CompanyName);
  Member(out, "busiBrand", BusiBrand);
  Member(out, "fax", Fax);
  Member(out, "tel", Tel);
  Member(out, "pageIndex", PageIndex);
  Member(out, "pageSize", PageSize);
  Member(out, "companyCodes", CompanyCodes);
  return out + "}";
}

std::string CompanyQueryResult::ToJSON() const {
  std::string out = "{\"data\":[";
  for (size_t i = 0; i < Data.size(); ++i) {
    if (i) out += ',';
    out += '{';
    for (const auto& [key, field] : kItemFields) Member(out, key, Data[i].*field);
    out += '}';
  }
  out += "]";
  out += ",\"contextId\":";
  json::AppendString(out, ContextId);
  return out + "}";
}

base::Result<CompanyQueryResult> DecodeCompanyQueryResult(std::string_view raw) {
  if (auto valid = json::Validate(raw); !valid) return std::unexpected(valid.error());
  json::Raw top = json::RawOf(raw);
  CompanyQueryResult result;
  if (top.kind == json::Kind::Null) return result;
  if (top.kind != json::Kind::Object) return std::unexpected(KindError(top.kind, "CompanyQueryResult", "object"));

  static constexpr std::array<const char*, 2> kResultKeys = {"data", "contextId"};
  std::array<const char*, 10> item_keys{};
  for (size_t i = 0; i < kItemFields.size(); ++i) item_keys[i] = kItemFields[i].first;

  std::optional<base::Error> first_error;
  for (const json::RawMember& m : json::Members(top)) {
    int field = MatchKey(m.key, kResultKeys);
    if (field == 1) {
      DecodeText(m.value, result.ContextId, "CompanyQueryResult.contextId", first_error);
      continue;
    }
    if (field != 0) continue;
    if (m.value.kind == json::Kind::Null) {
      result.Data.clear();
      continue;
    }
    if (m.value.kind != json::Kind::Array) {
      if (!first_error) first_error = KindError(m.value.kind, "CompanyQueryResult.data", "[]CompanyItem");
      continue;
    }
    result.Data.clear();
    for (const json::Raw& element : json::Elements(m.value)) {
      CompanyItem item;
      if (element.kind == json::Kind::Object) {
        for (const json::RawMember& im : json::Members(element)) {
          int f = MatchKey(im.key, item_keys);
          if (f < 0) continue;
          DecodeText(im.value, item.*(kItemFields[size_t(f)].second),
                     std::string("CompanyItem.") + kItemFields[size_t(f)].first, first_error);
        }
      } else if (element.kind != json::Kind::Null && !first_error) {
        first_error = KindError(element.kind, "CompanyQueryResult.data", "CompanyItem");
      }
      result.Data.push_back(std::move(item));
    }
  }
  if (first_error) return std::unexpected(*first_error);
  return result;
}

}  // namespace internal::models
