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

#include "base/text_format.h"
#include "channel/link_timing.h"
#include "files/startup_state.h"
#include "jobs/info_layout.h"
#include "jobs/job_texts.h"
#include "jobs/read_head.h"
#include "jobs/version_stamp.h"

namespace sparvane {

namespace {

using frame::GET_DATA;
using frame::kErasePage;
using frame::kReadPage;
using frame::SND_SPEC;

constexpr int kBlockPasses = 3;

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
  ScopedReadTimeout slow(ch, timing::kCommitTimeoutMs);
  return ch.SendCmd8(SND_SPEC, code) != 0 ? 1 : 0;
}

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

enum class PageOp { kWrite, kPatch, kErase };

// What the upload does with the page at `a`: the last one, cut short by the
// end, is patched; the others are written when they hold data, else erased.
PageOp PageOpAt(const THexFile& image, int a, int pageSize, int end) {
  if (a + pageSize > end) return PageOp::kPatch;
  return image.pageUsed[static_cast<size_t>(a / pageSize)] ? PageOp::kWrite : PageOp::kErase;
}

// Writes a block with PatchPage and reads it back until it reads as written.
int WriteAndVerify(CBLAchan& ch, int address, const uint8_t* block, int size) {
  for (int pass = 0; pass < kBlockPasses; ++pass) {
    if (pass > 0) ch.Sleep(timing::kRetryPauseMs);
    if (ch.PatchPage(address, block, size) != 0 || ch.SetAddress(address) != 0 ||
        ch.SetAddress(address, kReadPage) != 0) {
      return 1;
    }
    // Every attempt sets the address: GET_DATA moves it, also when its answer is lost.
    const int read = ch.Retried([&](int) {
      if (ch.SetAddress(address) != 0) return CBLAchan::kGiveUp;
      return ch.SendCmd8(GET_DATA, static_cast<uint32_t>(size));
    });
    // Without an answer there is nothing to compare; the buffer holds an old reply.
    if (read != 0) return 1;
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
  // The head read has just brought the unit's note: the one to keep, unless the
  // request gave another.
  if (ch.jobNoteText) {
    SetNoteToWrite(ch.head, *ch.jobNoteText);
  } else {
    ch.head.noteToWrite = ch.head.note;
  }
  THexFile& image = ch.hexImage;
  if (image.LoadHex(UploadFirmware(ch.jobFileName)) != 0) {
    ch.EndJob(3, FailureKind::kFile, text::kHexLoadingFailed, image.hexError.c_str());
    return kStepHandled;
  }
  if (image.PageHex(ch.head.pageSize) < 0) {
    HexResult r;
    r.status = HexStatus::kPageNoMemory;
    ch.EndJob(3, FailureKind::kFile, text::kHexLoadingFailed, HexSystemText(r).c_str());
    return kStepHandled;
  }
  const UploadPageCount pages = CountUploadPages(ch.head, image);
  auto w =
      UploadPlanWeights(ch.head.pageSize, pages.pages, pages.written, ch.head.commandSetLevel != 0);
  ch.SetPlan({w[0], w[1], w[2], w[3], w[4], w[5], w[6]}, static_cast<int>(w.size()) - 1);
  // From here on the unit is written to; a restart before does not matter.
  ch.announcements = 0;
  return 0;
}

int LockSignStep(CBLAchan& ch) {
  ch.jobParams.verifyRounds = 0;
  return UnlessRestarted(ch, LockBootSign(ch));
}

int PagesStep(CBLAchan& ch) {
  if (int rc = UnlessRestarted(ch, UploadPages(ch)); rc != 0) return rc;
  if (ch.StopRequested()) return 0;
  ch.GoToStep(Startup().skipVerify ? UPLOAD_LOCK : UPLOAD_VERIFY);
  return kStepHandled;
}

int VerifyStep(CBLAchan& ch) {
  // Advanced bootloaders check every page as they write it.
  if (ch.head.commandSetLevel != 0) return 0;
  int rc = UnlessRestarted(ch, VerifyPages(ch));
  if (rc != -1) return rc;
  // A mismatch uploads once more; a second one gives up.
  ch.GoToStep(UPLOAD_PAGES);
  if (++ch.jobParams.verifyRounds > 1) {
    ch.EndJob(2, FailureKind::kVerify, text::kVerifyMismatch, "");
  }
  return kStepHandled;
}

int LockStep(CBLAchan& ch) {
  if (WordLayout(ch.head.family)) return 0;
  ch.statusText.store(text::kLockProcessor);
  return UnlessRestarted(ch, LockProcessor(ch));
}

int FinishStep(CBLAchan& ch) {
  return UnlessRestarted(ch, FinishBoot(ch));
}

constexpr FailureKind kCommunication = FailureKind::kCommunication;

constexpr JobStep kRows[] = {
    kReadHeadRow,
    {UPLOAD_LOAD_HEX, text::kLoadHex, LoadHexStep, 3, FailureKind::kFile, text::kHexLoadingFailed},
    {UPLOAD_LOCK_SIGN, text::kLockSign, LockSignStep, 2, kCommunication, text::kBootLockFailed},
    {UPLOAD_PAGES, text::kUploading, PagesStep, 2, kCommunication, text::kUploadingFailed},
    {UPLOAD_VERIFY, text::kVerifying, VerifyStep, 2, kCommunication, text::kVerifyingFailed},
    {UPLOAD_LOCK, nullptr, LockStep, 2, kCommunication, text::kLockingFusesFailed},
    {UPLOAD_FINISH, text::kFinishBoot, FinishStep, 2, kCommunication, text::kFinishFailed},
};
static_assert(StepsInOrder(kRows));
static_assert(std::size(kRows) == std::tuple_size_v<UploadWeights>, "one progress phase a step");

}  // namespace

const std::span<const JobStep> kUploadSteps = kRows;

UploadWeights UploadPlanWeights(int pageSize, int pages, int usedPages, bool advanced) {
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
      return SendSpecSlow(ch, frame::SPEC_COMMIT);
    default:
      ch.SendCmd8(SND_SPEC, frame::SPEC_BEFORE_WRITE);
      if (h.bootState() == 0xFF) return 0;
      return ch.PatchPage(h.infoAddress + INFO_BOOT_STATE, kErased, 1) != 0 ? 1 : 0;
  }
}

int UploadPages(CBLAchan& ch) {
  const DeviceHead& h = ch.head;
  const THexFile& image = ch.hexImage;
  const int ps = h.pageSize;
  if (ps <= 0) return 1;
  if (h.family != FAMILY_SAMC && ch.SendCmd8(SND_SPEC, frame::SPEC_BEFORE_WRITE) != 0) return 1;
  const bool sh2 = h.family == FAMILY_SH2;
  const int end = UploadEnd(ch.head, ch.hexImage);
  // An SH-2 answers a page write once it is programmed.
  std::optional<ScopedReadTimeout> pageTimeout;
  if (sh2) pageTimeout.emplace(ch, timing::kSh2PageTimeoutMs);
  int held = -1;
  int written = 0;
  int erased = 0;
  for (int a = static_cast<int>(image.imageStart); a < end; a += ps) {
    if (ch.StopRequested()) return 0;
    ch.jobParams.stepDone.store(UploadWeightDone(ps, written, erased));
    int rc;
    switch (PageOpAt(image, a, ps, end)) {
      case PageOp::kPatch:
        rc = ch.PatchPage(a, &image.data[a], end - a);
        ++written;
        break;
      case PageOp::kWrite:
        rc = ch.WritePage(a, held, &image.data[a], ps);
        ++written;
        // Page 0 of a dsPIC30F goes out in pieces and ends on a SET_ADR 0: the
        // unit does not hold the next page's address then.
        held = a == 0 && h.family == FAMILY_DSPIC30F ? -1 : a + ps;
        break;
      case PageOp::kErase:
        rc = ch.SetAddress(a, kErasePage);
        ++erased;
        held = a;
        break;
    }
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
  const int pageWeight = ps / 4 + 3;
  int pages = 0;
  for (int a = static_cast<int>(image.imageStart); a < end; a += ps, ++pages) {
    if (ch.StopRequested()) return 0;
    ch.jobParams.stepDone.store(pages * pageWeight);
    if (ch.ReadPageData(a, ps) != 0) return 1;
    const int n = std::min(ps, end - a);
    if (ch.ReplyShort(n, a)) return 1;
    int from = a == 0 && WordLayout(h.family) ? kStartVectorSize : 0;
    int to = n;
    // The SH-2 info block ends the page that ends at 4096; the finish step writes it.
    if (h.family == FAMILY_SH2 && a + ps == 4096) to = std::max(from, n - kWordInfoSize);
    if (!std::equal(ch.rxData + from, ch.rxData + to, &image.data[a + from])) return -1;
  }
  ch.jobParams.stepDone.store(pages * pageWeight);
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
  if (noSerial || (h.firmwareState & 4)) {
    NewSerialNumber(ch, serial);
    SerialNumber made;
    std::copy_n(serial, made.size(), made.begin());
    ch.resultWarning = Format(text::kNewSerialWarning, SerialText(made).c_str());
  }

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
  if (h.family == FAMILY_SH2) return SendSpecSlow(ch, frame::SPEC_COMMIT);
  if (h.family == FAMILY_SAMC && ch.SendCmd8(SND_SPEC, frame::SPEC_SAMC_FINISH) != 0) return 1;
  return 0;
}

UploadPageCount CountUploadPages(const DeviceHead& head, const THexFile& image) {
  UploadPageCount n;
  const int ps = head.pageSize;
  const int end = UploadEnd(head, image);
  for (int a = static_cast<int>(image.imageStart); ps > 0 && a < end; a += ps) {
    ++n.pages;
    if (PageOpAt(image, a, ps, end) != PageOp::kErase) ++n.written;
  }
  return n;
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
