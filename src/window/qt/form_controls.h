// The window's controls by name, in the order the view stacks them: frames
// first, so that the fields inside a group lie on top of it, and the status
// line after the progress bars, which share its place while a job runs.
#pragma once

#include <vector>

#include "window/form1.h"

namespace sparvane::qt {

struct NamedControl {
  const char* name;
  Control* control;
};

std::vector<NamedControl> FormControls(TForm1& form);

}  // namespace sparvane::qt
