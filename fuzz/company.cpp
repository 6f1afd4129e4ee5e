// Decoding the result of erp.company.query: ToJSON of a decoded result is
// valid JSON and decodes back to the same records.
#include <cstdint>
#include <string>

#include "check.h"
#include "internal/models/company.h"
#include "json/json.h"

namespace {

// Compares field by field, so a field added to CompanyItem must be added here too, or its loss in
// the round trip goes unnoticed.
bool Same(const internal::models::CompanyItem& a, const internal::models::CompanyItem& b) {
  return a.CompanyId == b.CompanyId && a.CompanyCode == b.CompanyCode && a.CompanyName == b.CompanyName &&
         a.BusiBrand == b.BusiBrand && a.Fax == b.Fax && a.Tel == b.Tel && a.GroupId == b.GroupId &&
         a.GroupName == b.GroupName && a.CurrencyCode == b.CurrencyCode && a.CurrencyName == b.CurrencyName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto result = internal::models::DecodeCompanyQueryResult(fuzz::Text(data, size));
  // Input the decoder refuses is no finding; the round trip is only promised for what it accepts.
  if (!result) return 0;
  const std::string text = result->ToJSON();
  fuzz::Check(json::Validate(text).has_value(), "ToJSON output validates");
  auto again = internal::models::DecodeCompanyQueryResult(text);
  fuzz::Check(again.has_value(), "ToJSON output decodes");
  // Dereferencing again is sound because the Check above aborts when it is empty. Equal sizes are
  // settled first: the loop stops at once when same is false, so again->Data[i] stays in range.
  bool same = again->ContextId == result->ContextId && again->Data.size() == result->Data.size();
  for (size_t i = 0; same && i < result->Data.size(); ++i) same = Same(again->Data[i], result->Data[i]);
  fuzz::Check(same, "ToJSON output decodes to the same result");
  return 0;
}
