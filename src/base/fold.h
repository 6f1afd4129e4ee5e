// Case-blind comparison of keys.
#pragma once

#include <string_view>

namespace base {

// Whether two keys are equal without regard to letter case, the way object
// keys are matched to record fields: ASCII letters compare case-blind, other
// characters through their lower- then upper-case mapping.
bool FoldEqual(std::string_view a, std::string_view b);

}  // namespace base
