// The head read: who the unit is, what it holds, and its memory map.
#pragma once

#include "channel/bla_chan.h"

namespace sparvane {

// 0 head read, 1 communication failure or bad table (detail in traceText),
// 3 bootloader verification failed.
int ReadHead(CBLAchan& ch);

// Step 1 of every step job: the head read with its failure rules.
int ReadHeadStep(CBLAchan& ch);
extern const JobStep kReadHeadSteps[1];

}  // namespace sparvane
