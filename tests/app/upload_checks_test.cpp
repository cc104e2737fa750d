/*
 * Checks UploadChecks, the list of questions and refusals produced before an upload, against a
 * table of cases. Each case starts from the same head built by Zentor4, applies its changes in
 * order, calls UploadChecks with the file path and mode, and compares the returned list entry by
 * entry in kind, cause and exact text. An empty expectation means no question or refusal at all.
 */
#include "window/upload_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace sparvane {
namespace {

constexpr CheckKind Q = CheckKind::kQuestion;
constexpr CheckKind R = CheckKind::kRefusal;

// A Zentor4 unit, customer B, holding the stable firmware 240314C+, locked.
DeviceHead Zentor4() {
  // Every case starts here: all info bytes 0xFF except the stamp and boot state, locked and with
  // no fuse errors, so each helper below alters one condition.
  DeviceHead h;
  h.hwTableState = 0;
  h.firmwareState = 0;
  h.hardwareKey = 0x1042;
  h.customerCode = 201;
  h.info.fill(0xFF);
  const uint8_t stamp[4] = {0xC3, 14, 3, 24};
  std::memcpy(&h.info[INFO_HEX_STAMP], stamp, 4);
  h.info[INFO_BOOT_STATE] = kStableFirmware;
  h.locked = 1;
  h.fuseErrors = 0;
  return h;
}

void NotStable(DeviceHead& h) {
  h.info[INFO_BOOT_STATE] = 0x00;
}
void Unlocked(DeviceHead& h) {
  h.locked = 0;
}
void FuseError(DeviceHead& h) {
  h.fuseErrors = 0x10;
}
void NoStamp(DeviceHead& h) {
  // Sets the stamp back to the same 0xFF as the rest of info; the case using it expects no age
  // question even for a file dated far back.
  std::fill_n(&h.info[INFO_HEX_STAMP], 4, 0xFF);
}

struct Expected {
  CheckKind kind;
  CheckCause cause;
  const char* text;
};

// changes run on a fresh head in the listed order; checks holds the entries in the order
// UploadChecks must return them.
struct Case {
  const char* name;
  UploadMode mode;
  std::vector<std::function<void(DeviceHead&)>> changes;
  const char* file;
  std::vector<Expected> checks;
};

// These texts are compared character for character, line breaks and spelling included.
const char* const kBootloader = "Name of HEX is bootloader !!!\nProgram anyway ???";
const char* const kHardware = "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???";
const char* const kCustomer =
    "Customer subversion of HEX doesn't correspond HW customer subversion !!!\nProgram anyway ???";
const char* const kOlder = "You tray to upload an older version of HEX !!!\nProgram anyway ???";
const char* const kNotLocked = "Ignition NOT Locked, programming disabled !";
const char* const kFuse = "Ignition FUSE error, programming disabled !";

TEST(UploadChecksTest, QuestionsAndRefusalsInTheWindowsOrder) {
  const UploadMode N = UploadMode::kNormal;
  const UploadMode S = UploadMode::kSpecialUpdater;
  // Read together, the rows expect: in normal mode only the first failing question is reported,
  // bootloader before hardware before age; a refusal can follow that question; the lock refusal
  // ends the list even with a fuse error; age is questioned only against a stable boot state. In
  // updater mode the name checks become refusals with their own texts, age is questioned whatever
  // the boot state, and lock and fuses give nothing.
  const Case cases[] = {
      {"fitting newer file", N, {}, "fw/251201A+_Zentor4_sim.hex", {}},
      {"fitting file of the unit's customer", N, {}, "fw/251201A_Zentor4_B.hex", {}},
      {"other customer",
       N,
       {},
       "fw/251201A+_Zentor4_C.hex",
       {{Q, CheckCause::kWrongCustomer, kCustomer}}},
      {"other hardware",
       N,
       {},
       "fw/251201A+_Pyron4_sim.hex",
       {{Q, CheckCause::kWrongHardware, kHardware}}},
      {"stem inside a longer word",
       N,
       {},
       "fw/251201A+_Zentor45.hex",
       {{Q, CheckCause::kWrongHardware, kHardware}}},
      {"bootloader folder",
       N,
       {},
       "fw/bootloader/251201A+_Zentor4_sim.hex",
       {{Q, CheckCause::kBootloaderFile, kBootloader}}},
      {"bootloader name in capitals",
       N,
       {},
       "fw/BL128W_Zentor4.hex",
       {{Q, CheckCause::kBootloaderFile, kBootloader}}},
      {"older than a stable firmware",
       N,
       {},
       "fw/230101A+_Zentor4_sim.hex",
       {{Q, CheckCause::kOlderVersion, kOlder}}},
      {"older than an unstable firmware", N, {NotStable}, "fw/230101A+_Zentor4_sim.hex", {}},
      {"same day, plain letter below the stable one",
       N,
       {},
       "fw/240314C_Zentor4_sim.hex",
       {{Q, CheckCause::kOlderVersion, kOlder}}},
      {"unit without a stamp", N, {NoStamp}, "fw/100101A_Zentor4_sim.hex", {}},
      {"only the first question: hardware before age",
       N,
       {},
       "fw/230101A+_Pyron4.hex",
       {{Q, CheckCause::kWrongHardware, kHardware}}},
      {"only the first question: bootloader before hardware",
       N,
       {},
       "fw/bootloader/230101A+_Pyron4.hex",
       {{Q, CheckCause::kBootloaderFile, kBootloader}}},
      {"not locked",
       N,
       {Unlocked},
       "fw/251201A+_Zentor4_sim.hex",
       {{R, CheckCause::kNotLocked, kNotLocked}}},
      {"a question, then the lock refusal",
       N,
       {Unlocked},
       "fw/251201A+_Zentor4_C.hex",
       {{Q, CheckCause::kWrongCustomer, kCustomer}, {R, CheckCause::kNotLocked, kNotLocked}}},
      {"fuse error",
       N,
       {FuseError},
       "fw/251201A+_Zentor4_sim.hex",
       {{R, CheckCause::kFuseError, kFuse}}},
      {"the lock refusal ends the list",
       N,
       {Unlocked, FuseError},
       "fw/251201A+_Zentor4_sim.hex",
       {{R, CheckCause::kNotLocked, kNotLocked}}},
      {"updater: bootloader",
       S,
       {},
       "fw/bootloader/251201A+_Zentor4_sim.hex",
       {{R, CheckCause::kBootloaderFile,
         "Name of HEX is bootloader !!!\nPrograming disabled !!!"}}},
      {"updater: other hardware",
       S,
       {},
       "fw/251201A+_Pyron4_sim.hex",
       {{R, CheckCause::kWrongHardware,
         "Hardware doesn't correspond to this updater !!!\nPrograming disabled !!!"}}},
      {"updater: other customer",
       S,
       {},
       "fw/251201A+_Zentor4_C.hex",
       {{R, CheckCause::kWrongCustomer,
         "Hardware customer version doesn't correspond to this updater !!!\n"
         "Programing disabled !!!"}}},
      {"updater: older, whatever the boot state",
       S,
       {NotStable},
       "fw/230101A+_Zentor4_sim.hex",
       {{Q, CheckCause::kOlderVersion, kOlder}}},
      {"updater: lock and fuses are not its business",
       S,
       {Unlocked, FuseError},
       "fw/251201A+_Zentor4_sim.hex",
       {}},
  };
  for (const Case& c : cases) {
    DeviceHead head = Zentor4();
    for (const auto& change : c.changes) change(head);
    const std::vector<UploadCheck> got = UploadChecks(head, c.file, c.mode);
    // ASSERT stops the whole test at the first case with the wrong count, since the loop below
    // would index past the shorter list; the case name in each message tells which row failed.
    ASSERT_EQ(got.size(), c.checks.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.checks[i].kind) << c.name << " #" << i;
      EXPECT_EQ(got[i].cause, c.checks[i].cause) << c.name << " #" << i;
      EXPECT_EQ(got[i].text, c.checks[i].text) << c.name << " #" << i;
    }
  }
}

}  // namespace
}  // namespace sparvane
