// The worker's status text as a reader that looks now and then sees it.
#include "channel/status_text.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace sparvane {
namespace {

using Texts = std::vector<std::string>;

TEST(StatusTextTest, ReaderSeesEveryPhaseSinceItsLastLook) {
  StatusText status;
  uint64_t seen = 0;
  for (int pass = 0; pass < 200; ++pass) status.store("Connecting ZIR");
  status.store("Read Head");
  EXPECT_EQ(status.Since(seen), (Texts{"Connecting ZIR", "Read Head"}));
  EXPECT_STREQ(status.load(), "Read Head");

  // The next job starts with the same phase: a new one all the same.
  status.store("Read Head");
  status.store("Load HEX");
  status.store("Lock sign of BOOT");
  EXPECT_EQ(status.Since(seen), (Texts{"Read Head", "Load HEX", "Lock sign of BOOT"}));
  EXPECT_EQ(status.Since(seen), Texts{});

  // A buffer formatted anew counts with the words it held then.
  char buffer[32] = "Downloading EE <0x0000-0x00ff>";
  status.store(buffer);
  std::snprintf(buffer, sizeof buffer, "Store BIN");
  EXPECT_EQ(status.Since(seen), Texts{"Downloading EE <0x0000-0x00ff>"});
}

TEST(StatusTextTest, ReaderThatLooksTooSeldomGetsTheLatestStores) {
  StatusText status;
  uint64_t seen = 0;
  for (int i = 0; i < 100; ++i) status.store(i % 2 ? "Uploading firmware" : "Veryfying firmware");
  const Texts texts = status.Since(seen);
  ASSERT_EQ(texts.size(), 64u);
  EXPECT_EQ(texts.back(), "Uploading firmware");
  EXPECT_EQ(seen, 100u);
}

}  // namespace
}  // namespace sparvane
