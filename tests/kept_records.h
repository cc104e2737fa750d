// The programming records the uploads of a test kept in its data folder (the
// XDG_DATA_HOME it gave the program), oldest first.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "records/record_store.h"

namespace sparvane::testing {

inline std::vector<ProgrammingRecord> KeptRecords(const std::filesystem::path& dataHome) {
  std::vector<ProgrammingRecord> records;
  const std::filesystem::path db = dataHome / "sparvane" / "records.db";
  if (!std::filesystem::exists(db)) return records;
  RecordStore store;
  std::vector<StoredRecord> stored;
  EXPECT_TRUE(store.Open(db.string()) && store.List({}, stored)) << store.ErrorText();
  for (const StoredRecord& s : stored) records.push_back(s.record);
  return records;
}

}  // namespace sparvane::testing
