/*
 * Lets strings stand in for streams. The sink appends to the caller's string, which must outlive
 * it; the source owns its text.
 */
#include "base/io.h"

#include <memory>

namespace base {

Sink StringSink(std::string& out) {
  return Sink([&out](std::string_view bytes) -> Result<> {
    out.append(bytes);
    return {};
  });
}

Source StringSource(std::string data) {
  // Shared, so that copies of the source go on from one common position.
  auto state = std::make_shared<std::pair<std::string, size_t>>(std::move(data), 0);
  return Source(
      [state](char* buf, size_t n) -> Result<size_t> {
        auto& [text, pos] = *state;
        // Five bytes read three at a time give 3, 2, then 0, the end of input.
        size_t take = std::min(n, text.size() - pos);
        text.copy(buf, take, pos);
        pos += take;
        return take;
      },
      -1);
}

}  // namespace base
