// Loading the business parameters of a call from a file or a JSON text.
#pragma once

#include <string>

#include "base/error.h"
#include "internal/client/api_client.h"

namespace internal::client {

// The file when filePath is not empty, else the JSON text; the parameters
// must be one JSON object, or null for none.
base::Result<BizParams> LoadBizContent(const std::string& jsonStr, const std::string& filePath);

}  // namespace internal::client
