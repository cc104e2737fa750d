// Jobs 9 and 10: bytes written straight into flash outside the bootloader's
// range, and the tunnel through the unit to the one behind it opened or closed.
// Run once by the worker while the link is up; the window waits for them.
#pragma once

#include "channel/bla_chan.h"

namespace sparvane {

// Writes jobParams.blockLength bytes of directData at blockStart. 0 done, also
// when nothing was written because the block touches the protected range; 1 the
// write failed, or the head is not known, or the block lies outside the flash
// (traceText says which); else the failure of the leading SND_SPEC.
int WriteDirectJob(CBLAchan& ch);

// Mode (jobValue) 0 opens the tunnel, 255 closes it; both hand over to a head
// read in the same request (jobCode 1). Other modes do nothing. Returns 0.
int TestJob(CBLAchan& ch);

}  // namespace sparvane
