/*
 * Writes company query records as JSON and decodes the answer back into them. One table of keys
 * and member pointers drives both directions for the items, so their names cannot drift apart.
 * Decoding validates the text first, since the raw views need valid input, then fills the fields
 * through bindings. Kind mismatches collect in one Decoding, and its outcome decides at the end
 * whether the caller gets the result or an error.
 */
#include "internal/models/company.h"

#include <array>

#include "json/json.h"
#include "json/record.h"

namespace internal::models {

namespace {

using ItemField = std::string CompanyItem::*;
// The row order is the member order in the output. The size must match the rows: a spare entry
// would hold a null key and a null member pointer, which the loops below would use.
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

// One element of "data": an object, or null for an empty item.
CompanyItem DecodeItem(json::Raw element, json::Decoding& decoding) {
  CompanyItem item;
  if (element.kind == json::Kind::Object) {
    std::array<json::Binding, kItemFields.size()> fields;
    // The bindings point into the local item, so it must stay in place until DecodeMembers
    // returns.
    for (size_t i = 0; i < kItemFields.size(); ++i) fields[i] = {kItemFields[i].first, &(item.*kItemFields[i].second)};
    json::DecodeMembers(element, "CompanyItem", fields, decoding);
  } else if (element.kind != json::Kind::Null) {
    // The mismatch is only recorded, and an empty item is returned so that decoding can go on.
    decoding.WrongKind(element, "CompanyQueryResult.data", "CompanyItem");
  }
  return item;
}

}  // namespace

std::string CompanyQueryRequest::ToJSON() const {
  std::string out;
  json::ObjectWriter(out)
      .Text("companyCode", CompanyCode)
      .Text("companyName", CompanyName)
      .Text("busiBrand", BusiBrand)
      .Text("fax", Fax)
      .Text("tel", Tel)
      .Int("pageIndex", PageIndex)
      .Int("pageSize", PageSize)
      .Text("companyCodes", CompanyCodes)
      .Close();
  return out;
}

std::string CompanyQueryResult::ToJSON() const {
  std::string out;
  json::ObjectWriter result(out);
  result.Key("data") += '[';
  for (size_t i = 0; i < Data.size(); ++i) {
    if (i) out += ',';
    json::ObjectWriter item(out);
    for (const auto& [key, field] : kItemFields) item.Text(key, Data[i].*field);
    item.Close();
  }
  out += ']';
  result.Text("contextId", ContextId).Close();
  return out;
}

base::Result<CompanyQueryResult> DecodeCompanyQueryResult(std::string_view raw) {
  if (auto valid = json::Validate(raw); !valid) return std::unexpected(valid.error());
  json::Raw top = json::RawOf(raw);
  CompanyQueryResult result;
  json::Decoding decoding;
  if (top.kind == json::Kind::Null) return result;
  if (top.kind != json::Kind::Object) {
    decoding.WrongKind(top, "CompanyQueryResult", "object");
    return std::unexpected(decoding.Outcome().error());
  }
  auto data = [&result](json::Raw value, json::Decoding& d) {
    if (value.kind == json::Kind::Null) {
      result.Data.clear();
    } else if (value.kind != json::Kind::Array) {
      d.WrongKind(value, "CompanyQueryResult.data", "[]CompanyItem");
    } else {
      // Clearing first makes a further call replace the earlier items instead of adding to them.
      result.Data.clear();
      for (const json::Raw& element : json::Elements(value)) result.Data.push_back(DecodeItem(element, d));
    }
  };
  const json::Binding fields[] = {{"data", data}, {"contextId", &result.ContextId}};
  json::DecodeMembers(top, "CompanyQueryResult", fields, decoding);
  if (auto ok = decoding.Outcome(); !ok) return std::unexpected(ok.error());
  return result;
}

}  // namespace internal::models
