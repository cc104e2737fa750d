#include "jobs/upload_job.h"

#include "files/markers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "files/startup_state.h"
#include "jobs/info_layout.h"
#include "jobs/read_head.h"
#include "jobs/version_stamp.h"

namespace sparvane {

namespace {

using frame::GET_DATA;
using frame::kErasePage;
using frame::kReadPage;
using frame::SND_SPEC;

constexpr int kLinkTimeoutMs = 800;
constexpr int kSh2PageTimeoutMs = 220;
constexpr int kCommitTimeoutMs = 1500;
constexpr int kRetryPauseMs = 30;
constexpr int kBlockPasses = 3;
constexpr int kReadAttempts = 3;

constexpr uint8_t kSpecBeforeWrite = 0xA0;
constexpr uint8_t kSpecCommit = 0xAA;  // SH-2: takes the info block over
constexpr uint8_t kSpecSamcFinish = 0xB0;

// Where the stable sign lies in the 44-byte word layout (logical bytes 46, 47).
constexpr int kWordReservedFlag = 40;
constexpr int kWordBootState = 41;
// dsPIC30F and SH-2 keep their own start vector in the first 8 flash bytes.
constexpr int kStartVectorSize = 8;

bool WordLayout(int family) {
  return family == FAMILY_DSPIC30F || family == FAMILY_SH2;
}

// SND_SPEC with a code the unit answers only after it has programmed flash.
int SendSpecSlow(CBLAchan& ch, uint8_t code) {
  ch.SetReadTimeout(kCommitTimeoutMs);
  int rc = ch.SendCmd8(SND_SPEC, code);
  ch.SetReadTimeout(kLinkTimeoutMs);
  return rc != 0 ? 1 : 0;
}

// The end of the pages the upload touches: the image's end, or the start of a
// bootloader that lies inside the image.
// A unit that announces itself in the middle of the job has restarted: its
// page buffer and address are gone, and what came back since may answer other
// frames. Nothing after that is trusted, whatever the operation returned.
int UnlessRestarted(CBLAchan& ch, int rc) {
  if (ch.announcements == 0) return rc;
  ch.traceText = "<the unit restarted during the job>";
  return 2;
}

int UploadWeightDone(int pageSize, int written, int erased) {
  return erased * 5 + (pageSize / 4 + 9) * written;
}

// Writes a block with PatchPage and reads it back until it reads as written.
int WriteAndVerify(CBLAchan& ch, int address, const uint8_t* block, int size) {
  for (int pass = 0; pass < kBlockPasses; ++pass) {
    if (pass > 0) ch.Sleep(kRetryPauseMs);
    if (ch.PatchPage(address, block, size) != 0 || ch.SetAddress(address) != 0 ||
        ch.SetAddress(address, kReadPage) != 0) {
      return 1;
    }
    bool read = false;
    for (int attempt = 0; attempt < kReadAttempts && !read; ++attempt) {
      if (ch.SetAddress(address) != 0) return 1;
      int rc = ch.SendCmd8(GET_DATA, static_cast<uint32_t>(size));
      if (rc == FRAME_OK) {
        read = true;
      } else if (rc == FRAME_ACK_INDEX) {
        return 1;
      } else {
        ch.Sleep(kRetryPauseMs);
      }
    }
    // Without an answer there is nothing to compare; the buffer holds an old reply.
    if (!read) return 1;
    if (ch.rxLength >= size && std::equal(block, block + size, ch.rxData)) return 0;
  }
  char text[64];
  std::snprintf(text, sizeof text, "<block at 0x%05x reads back different>", address);
  ch.traceText = text;
  return 1;
}

void NewSerialNumber(CBLAchan& ch, uint8_t* serial) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  serial[0] = static_cast<uint8_t>(ch.WorkerRandom()());
  serial[1] = static_cast<uint8_t>(ReadTestLevel());
  serial[2] = static_cast<uint8_t>(t.tm_sec);
  serial[3] = static_cast<uint8_t>(t.tm_min);
  serial[4] = static_cast<uint8_t>(t.tm_hour);
  serial[5] = static_cast<uint8_t>(t.tm_mday);
  serial[6] = static_cast<uint8_t>(t.tm_mon + 1);
  serial[7] = static_cast<uint8_t>((t.tm_year + 1900 + 48) % 256);
}

// ---------------------------------------------------------------- steps

int LoadHexStep(CBLAchan& ch) {
  THexFile& image = ch.hexImage;
  if (image.LoadHex(ch.jobFileName) != 0) {
    ch.EndJob(3, "HEX lodaing - failed...", image.hexError.c_str());
    return kStepHandled;
  }
  if (image.PageHex(ch.head.pageSize) < 0) {
    HexResult r;
    r.status = HexStatus::kPageNoMemory;
    ch.EndJob(3, "HEX lodaing - failed...", HexSystemText(r).c_str());
    return kStepHandled;
  }
  auto w = UploadPlanWeights(ch.head.pageSize, image.pageCount, image.usedPages,
                             ch.head.commandSetLevel != 0);
  ch.SetPlan({w[0], w[1], w[2], w[3], w[4], w[5], w[6]}, kUploadStepCount - 1);
  // From here on the unit is written to; a restart before does not matter.
  ch.announcements = 0;
  return 0;
}

int LockSignStep(CBLAchan& ch) {
  ch.jobParams.verifyRounds = 0;
  return UnlessRestarted(ch, LockBootSign(ch));
}

int UploadStep(CBLAchan& ch) {
  if (int rc = UnlessRestarted(ch, UploadPages(ch)); rc != 0) return rc;
  if (ch.StopRequested()) return 0;
  ch.jobStep.store(skipVerify.load() ? 10 : 8);
  return kStepHandled;
}

int VerifyStep(CBLAchan& ch) {
  // Advanced bootloaders check every page as they write it.
  if (ch.head.commandSetLevel != 0) return 0;
  int rc = UnlessRestarted(ch, VerifyPages(ch));
  if (rc != -1) return rc;
  // A mismatch uploads once more; a second one gives up.
  ch.jobStep.store(6);
  if (++ch.jobParams.verifyRounds > 1) {
    ch.EndJob(2, "Verifying - doesn't match (repeatly), UNFINISHED...", "");
  }
  return kStepHandled;
}

int LockStep(CBLAchan& ch) {
  if (WordLayout(ch.head.family)) return 0;
  ch.statusText.store("LOCK processor");
  return UnlessRestarted(ch, LockProcessor(ch));
}

int FinishStep(CBLAchan& ch) {
  return UnlessRestarted(ch, FinishBoot(ch));
}

}  // namespace

const JobStep kUploadSteps[kUploadStepCount] = {
    {"Read Head", ReadHeadStep, 1, "Read Head - comunication failed..."},
    {"Load HEX", LoadHexStep, 3, "HEX lodaing - failed..."},
    {"Lock sign of BOOT", LockSignStep, 2, "Boot Lock - comunication failed, UNFINISHED..."},
    {"Uploading firmware", UploadStep, 2, "Uploading - comunication failed, UNFINISHED..."},
    {"Veryfying firmware", VerifyStep, 2, "Verifying - comunication failed, UNFINISHED..."},
    {nullptr, LockStep, 2, "Locking fuses - comunication failed, UNFINISHED..."},
    {"Finish BOOT", FinishStep, 2, "Finish - comunication failed, PROPABLY UNFINISHED..."},
};

std::array<int, kUploadStepCount> UploadPlanWeights(int pageSize, int pages, int usedPages,
                                                    bool advanced) {
  int upload = (pageSize / 4 + 9) * usedPages + 5 * (pages - usedPages);
  int verify = advanced ? pages * 3 + pageSize / 4 : (pageSize / 4 + 3) * pages;
  return {20, 10, 10, upload, verify, advanced ? 10 : 1, 10};
}

// ---------------------------------------------------------------- operations

int LockBootSign(CBLAchan& ch) {
  const DeviceHead& h = ch.head;
  static constexpr uint8_t kErased[2] = {0xFF, 0xFF};
  switch (h.family) {
    case FAMILY_ATMEL:
      return ch.PatchPage(h.infoAddress + INFO_BOOT_STATE, kErased, 1) != 0 ? 1 : 0;
    case FAMILY_DSPIC30F:
      return ch.PatchPage(h.infoAddress + kWordReservedFlag, kErased, 2) != 0 ? 1 : 0;
    case FAMILY_SH2:
      if (h.bootState() == 0xFF) return 0;
      if (ch.PatchPage(h.infoAddress + kWordBootState, kErased, 1) != 0) return 1;
      return SendSpecSlow(ch, kSpecCommit);
    default:
      ch.SendCmd8(SND_SPEC, kSpecBeforeWrite);
      if (h.bootState() == 0xFF) return 0;
      return ch.PatchPage(h.infoAddress + INFO_BOOT_STATE, kErased, 1) != 0 ? 1 : 0;
  }
}

int UploadPages(CBLAchan& ch) {
  const DeviceHead& h = ch.head;
  const THexFile& image = ch.hexImage;
  const int ps = h.pageSize;
  if (ps <= 0) return 1;
  if (h.family != FAMILY_SAMC && ch.SendCmd8(SND_SPEC, kSpecBeforeWrite) != 0) return 1;
  const bool sh2 = h.family == FAMILY_SH2;
  const int end = UploadEnd(ch.head, ch.hexImage);
  int held = -1;
  int written = 0;
  int erased = 0;
  for (int a = static_cast<int>(image.imageStart); a < end; a += ps) {
    if (ch.StopRequested()) return 0;
    ch.jobParams.stepDone.store(UploadWeightDone(ps, written, erased));
    if (sh2) ch.SetReadTimeout(kSh2PageTimeoutMs);
    int rc;
    if (a + ps > end) {
      rc = ch.PatchPage(a, &image.data[a], end - a);
    } else if (image.pageUsed[a / ps]) {
      rc = ch.WritePage(a, held, &image.data[a], ps);
      ++written;
      // Page 0 of a dsPIC30F goes out in pieces and ends on a SET_ADR 0: the
      // unit does not hold the next page's address then.
      held = a == 0 && h.family == FAMILY_DSPIC30F ? -1 : a + ps;
    } else {
      rc = ch.SetAddress(a, kErasePage);
      ++erased;
      held = a;
    }
    if (sh2) ch.SetReadTimeout(kLinkTimeoutMs);
    if (rc != 0) return 1;
  }
  ch.jobParams.stepDone.store(UploadWeightDone(ps, written, erased));
  return 0;
}

int VerifyPages(CBLAchan& ch) {
  const DeviceHead& h = ch.head;
  const THexFile& image = ch.hexImage;
  const int ps = h.pageSize;
  if (ps <= 0) return 1;
  const int end = UploadEnd(ch.head, ch.hexImage);
  for (int a = static_cast<int>(image.imageStart); a < end; a += ps) {
    if (ch.StopRequested()) return 0;
    ch.jobParams.stepDone.store((a / ps) * (ps / 4 + 3));
    if (ch.ReadPageData(a, ps) != 0) return 1;
    const int n = std::min(ps, end - a);
    if (ch.rxLength < n) {
      char text[64];
      std::snprintf(text, sizeof text, "<short reply %i of %i at 0x%05x>", ch.rxLength, n, a);
      ch.traceText = text;
      return 1;
    }
    int from = a == 0 && WordLayout(h.family) ? kStartVectorSize : 0;
    int to = n;
    // The SH-2 info block ends the page that ends at 4096; the finish step writes it.
    if (h.family == FAMILY_SH2 && a + ps == 4096) to = std::max(from, n - kWordInfoSize);
    if (!std::equal(ch.rxData + from, ch.rxData + to, &image.data[a + from])) return -1;
  }
  ch.jobParams.stepDone.store((ps / 4 + 3) * image.pageCount);
  return 0;
}

int LockProcessor(CBLAchan& ch) {
  DeviceHead& h = ch.head;
  constexpr int kLock = 1;
  constexpr uint8_t kBootLockBits = 0x30;
  if (h.family != FAMILY_ATMEL || h.commandSetLevel == 0 ||
      (h.fuseBytes[kLock] & kBootLockBits) == 0) {
    return 0;
  }
  const uint8_t b = static_cast<uint8_t>((h.fuseBytes[kLock] & 0x0F) | 0xC0);
  if (ch.SendCmd16(frame::LK_FUSES, b | static_cast<uint8_t>(~b) << 8) != 0) return 1;
  ch.Sleep(6);
  if (ch.SendCmd(frame::RD_FUSES) != 0) return 1;
  const int n = std::min(ch.rxLength, 8);
  std::copy(ch.rxData, ch.rxData + n, h.fuseBytes.begin());
  if ((h.fuseBytes[kLock] & kBootLockBits) != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "<boot lock bits not taken, LOCK 0x%02x>", h.fuseBytes[kLock]);
    ch.traceText = text;
    return 1;
  }
  return 0;
}

int FinishBoot(CBLAchan& ch) {
  DeviceHead& h = ch.head;
  auto& info = h.info;
  info[INFO_BOOT_STATE] = kStableFirmware;

  uint8_t* serial = &info[INFO_SERIAL_NUMBER];
  bool noSerial = std::all_of(serial, serial + 8, [](uint8_t b) { return b == 0xFF; });
  if (noSerial || (h.firmwareState & 4)) NewSerialNumber(ch, serial);

  const auto now = static_cast<uint32_t>(std::time(nullptr));
  for (int i = 0; i < 4; ++i) info[INFO_PROGRAMMED_TIME + i] = static_cast<uint8_t>(now >> (8 * i));

  std::optional<std::string_view> note;
  if (ch.jobNote) note = *ch.jobNote;
  const VersionStamp stamp = VersionStampFromFile(ch.jobFileName, note);
  std::copy(stamp.begin(), stamp.end(), info.begin() + INFO_HEX_STAMP);

  if (h.family == FAMILY_ATMEL) {
    const uint8_t table[6] = {h.commandSetByte,
                              h.bootLength,
                              static_cast<uint8_t>(h.hardwareKey),
                              static_cast<uint8_t>(h.hardwareKey >> 8),
                              h.customerCode,
                              h.processorType};
    std::copy(table, table + 6, info.begin() + INFO_HW_COPY);
    info[INFO_CUSTOMER_COPY] = h.customerCode;
  }

  if (WordLayout(h.family)) {
    uint8_t vector[kStartVectorSize];
    std::fill_n(vector, kStartVectorSize, uint8_t{0xFF});
    const auto& data = ch.hexImage.data;
    std::copy_n(data.begin(), std::min<size_t>(kStartVectorSize, data.size()), vector);
    const auto stored = EncodeWordInfo(info, vector);
    if (WriteAndVerify(ch, h.infoAddress, stored.data(), kWordInfoSize) != 0) return 1;
  } else if (WriteAndVerify(ch, h.infoAddress, info.data(), INFO_SIZE) != 0) {
    return 1;
  }

  if (h.family != FAMILY_DSPIC30F &&
      WriteAndVerify(ch, h.noteAddress, h.noteToWrite.data(), kNoteSize) != 0) {
    return 1;
  }
  if (h.family == FAMILY_SH2) return SendSpecSlow(ch, kSpecCommit);
  if (h.family == FAMILY_SAMC && ch.SendCmd8(SND_SPEC, kSpecSamcFinish) != 0) return 1;
  return 0;
}

int UploadEnd(const DeviceHead& head, const THexFile& image) {
  int end = static_cast<int>(std::min<size_t>(image.size, image.data.size()));
  int start = static_cast<int>(image.imageStart);
  if (head.protectedStart > start && head.protectedStart < end) end = head.protectedStart;
  return end;
}

void SetNoteToWrite(DeviceHead& head, std::string_view text) {
  SetNoteToWrite(head.noteToWrite, text);
}

void SetNoteToWrite(std::array<uint8_t, kNoteSize>& note, std::string_view text) {
  // As the window's note field: unused bytes stay erased and "~" stands for 0xFF.
  note.fill(0xFF);
  for (size_t i = 0; i < text.size() && i < note.size(); ++i) {
    note[i] = text[i] == '~' ? 0xFF : static_cast<uint8_t>(text[i]);
  }
}

}  // namespace sparvane
