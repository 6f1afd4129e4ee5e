// Replacing a file whole, so that no moment shows a partly written file: the
// text goes to a new file beside the old one, is flushed to disk, and the
// new file then takes the old one's place in one step. ReplaceAtomically is the
// one algorithm; each platform gives the steps (atomic_write_posix.cpp,
// atomic_write_windows.cpp) behind WriteFileAtomically (atomic_write.h).
#pragma once

#include <string>

#include "base/error.h"

namespace base::detail {

class ReplaceSteps {
 public:
  virtual ~ReplaceSteps() = default;
  // Makes the new file, of a name nobody can guess or take first, beside
  // the target. Fails with the error of the save, or gives false when the
  // directory takes no new entries but the file may be written in place.
  virtual Result<bool> Create() = 0;
  // Writes all of text into the new file and flushes it to disk.
  virtual Result<> FillAndSync(const std::string& text) = 0;
  // Gives the new file what the old one had that must stay: its owner and
  // mode, or its attributes. Nothing when there was no old file.
  virtual Result<> CarryOver() = 0;
  // Puts the new file in the old one's place, in one step.
  virtual Result<> Rename() = 0;
  // Removes the new file after a failure.
  virtual void Discard() = 0;
  // Writes text over the old file itself, for when Create gave false.
  virtual Result<> WriteInPlace(const std::string& text) = 0;
};

Result<> ReplaceAtomically(ReplaceSteps& steps, const std::string& text);

}  // namespace base::detail
