// Jobs 7 and 8: a block of the unit's data EEPROM read into or written from a
// raw binary file, through the processor's two-wire registers or the
// bootloader's direct block access, and which service functions a unit offers.
// Worker thread; the window asks EepromServiceOf of its own copy of the head.
#pragma once

#include <span>

#include "channel/bla_chan.h"
#include "jobs/service_table.h"

namespace sparvane {

// Sets head.serviceFlags, eepromKind, eepromSize and eepromLimit for the
// connected unit and returns serviceFlags (kServiceLoadStore, kServiceEeprom);
// 0 while not connected or while the head is unknown or its firmware corrupted.
int EepromInfo(CBLAchan& ch);

// What EepromInfo sets, for a head and link state, written nowhere: the window
// asks it on its own thread while the worker may be writing the channel's head.
EepromService EepromServiceOf(const DeviceHead& head, bool connected);

// Transfers jobParams.blockLength bytes at blockStart between the EEPROM and
// eeBuffer. 0 done (also when stopped); 1 communication failure or no EEPROM
// service, to be retried; 2 the block does not fit the EEPROM or the processor
// has no two-wire registers; EepromRead also 4, a failed direct read; EepromWrite
// also the frame result of a direct block that was refused or answered out of
// sequence, which ends the job. The detail is in traceText.
int EepromRead(CBLAchan& ch);
int EepromWrite(CBLAchan& ch);

// The steps of job 7 by name.
enum EepromReadStep : int {
  EE_READ_HEAD,
  EE_READ_PLAN,
  EE_READ_BLOCK,  // "Downloading EE <...>"
  EE_READ_STORE,
};
extern const std::span<const JobStep> kEepromReadSteps;

// The steps of job 8 by name.
enum EepromWriteStep : int {
  EE_WRITE_READ_HEAD,
  EE_WRITE_LOAD,   // the BIN file and the plan
  EE_WRITE_BLOCK,  // "Uploading EE <...>"
};
extern const std::span<const JobStep> kEepromWriteSteps;

}  // namespace sparvane
