// The window's controls by name, in the order the view stacks them: frames
// first, so that the fields inside a group lie on top of it, and the status
// line after the progress bars, which share its place while a job runs. The
// device fields belong to their group, as in the design: they hide with it.
#pragma once

#include <vector>

#include "window/form1.h"

namespace sparvane::qt {

struct NamedControl {
  const char* name;
  Control* control;
  Control* group = nullptr;  // the group it lies in; none: the window itself
};

std::vector<NamedControl> FormControls(TForm1& form);

}  // namespace sparvane::qt
