/*
 * Runs the steps in order, each only if the last succeeded; once Create has made the new file, any
 * failure discards it.
 */
#include "base/replace_steps.h"

namespace base::detail {

Result<> ReplaceAtomically(ReplaceSteps& steps, const std::string& text) {
  auto created = steps.Create();
  if (!created) return std::unexpected(created.error());
  if (!*created) return steps.WriteInPlace(text);
  Result<> done = steps.FillAndSync(text);
  if (done) done = steps.CarryOver();
  if (done) done = steps.Rename();
  if (!done) steps.Discard();
  return done;
}

}  // namespace base::detail
