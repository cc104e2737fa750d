// Keeping a unit's memories in a folder, and putting them back into a unit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/sim_host.h"
#include "sim/unit_state.h"

namespace sparvane::sim {
namespace {

namespace fs = std::filesystem;

// Checks that a unit's flash, EEPROM and fuses survive SaveState and LoadState through a folder,
// and that Unit::SetMemories takes only memories of the unit's sizes. Each process gets its own
// folder, named with its pid and cleared before and after every test. LoadState starts from the
// memories passed in and replaces only what the folder holds.
class SimUnitState : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sparvane-sim-state-" + std::to_string(getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SimUnitState, SavedMemoriesComeBack) {
  Memories m = InitialMemories(ProfileNamed("samc21"));
  // One byte changes in each memory, so the round trip must carry all three.
  m.flash[0xC123] = 0x42;
  m.eeprom[7] = 0x99;
  m.fuses[8] = 0x00;
  std::string error;
  ASSERT_EQ(SaveState(dir_.string(), m, error), 0) << error;
  Memories loaded = InitialMemories(ProfileNamed("samc21"));
  ASSERT_EQ(LoadState(dir_.string(), loaded, error), 0) << error;
  EXPECT_EQ(loaded.flash, m.flash);
  EXPECT_EQ(loaded.eeprom, m.eeprom);
  EXPECT_EQ(loaded.fuses, m.fuses);
}

TEST_F(SimUnitState, MissingFilesLeaveTheProfilesMemories) {
  fs::create_directories(dir_);
  // Only fuses.txt exists, holding a '#' comment line and then hex bytes, so flash must keep the
  // profile's contents.
  std::ofstream(dir_ / "fuses.txt") << "# lock opened\n2e ff ff c8\n";
  Memories m = InitialMemories(ProfileNamed("atmega128"));
  const Memories original = m;
  std::string error;
  ASSERT_EQ(LoadState(dir_.string(), m, error), 0) << error;
  EXPECT_EQ(m.flash, original.flash);
  EXPECT_EQ(m.fuses, (Bytes{0x2E, 0xFF, 0xFF, 0xC8}));
}

TEST_F(SimUnitState, UnitRefusesMemoriesOfAnotherSize) {
  Unit unit(ProfileNamed("atmega328"));
  Memories m = unit.GetMemories();
  const Memories before = m;
  m.flash.resize(0x20000, 0xFF);
  m.fuses[1] = 0x00;
  std::string error;
  // Wrong-sized flash makes SetMemories return 1 with a message and take nothing, not even the
  // valid fuse change.
  EXPECT_EQ(unit.SetMemories(m, error), 1);
  EXPECT_EQ(error, "flash has 131072 bytes, the unit needs 32768");
  EXPECT_EQ(unit.GetMemories().fuses, before.fuses) << "nothing taken";
  // Cut back to 0x8000 (32768) bytes, the same memories are accepted and the fuse change applies.
  m.flash.resize(0x8000);
  EXPECT_EQ(unit.SetMemories(m, error), 0);
  EXPECT_EQ(unit.GetMemories().fuses[1], 0x00);
}

}  // namespace
}  // namespace sparvane::sim
