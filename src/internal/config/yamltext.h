// The YAML side of the configuration file: reading its top-level text
// values, and writing one key so that it reads back as the same text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace internal::config {

// Decodes a YAML document whose top level is a mapping into the text forms
// of its values, keys folded to lower case; merge keys ("<<") add the keys
// of the mappings they name, below those given directly. A text value is
// taken as it is, and so is a scalar with a tag of its own (not a standard
// one); a number becomes its decimal form (integers in any YAML base to all
// their decimal digits, fractions to the shortest round-trip decimal without
// exponent); a boolean "true" or "false"; null, a sequence or a mapping the
// empty text.
base::Result<std::map<std::string, std::string>> ReadTopLevel(std::string_view given);

// "key: value\n", the value plain where YAML allows, else quoted.
std::string WriteKey(const std::string& key, const std::string& value);

// How a plain (unquoted) scalar resolves: the text form of a non-text value,
// or nullopt when the scalar is text.
std::optional<std::string> ResolvePlain(const std::string& scalar);

}  // namespace internal::config
