// The records of erp.company.query.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace internal::models {

struct CompanyQueryRequest {
  std::string CompanyCode;
  std::string CompanyName;
  std::string BusiBrand;
  std::string Fax;
  std::string Tel;
  int64_t PageIndex = 0;
  int64_t PageSize = 0;
  std::string CompanyCodes;

  // Compact JSON, members in declared order.
  std::string ToJSON() const;
};

struct CompanyItem {
  std::string CompanyId;
  std::string CompanyCode;
  std::string CompanyName;
  std::string BusiBrand;
  std::string Fax;
  std::string Tel;
  std::string GroupId;
  std::string GroupName;
  std::string CurrencyCode;
  std::string CurrencyName;
};

struct CompanyQueryResult {
  std::vector<CompanyItem> Data;
  std::string ContextId;

  // Compact JSON, members in declared order.
  std::string ToJSON() const;
};

// Decodes the raw result text of the gateway's answer. Keys match exactly or,
// failing that, without regard to letter case; null leaves a field empty.
base::Result<CompanyQueryResult> DecodeCompanyQueryResult(std::string_view raw);

}  // namespace internal::models
