// The firmware upload (job 2): read the head, load the file, clear the stable
// sign, write and verify the pages, lock the boot section, then write the info
// block, the note and the stable sign. Everything runs on the worker thread;
// the page loops look at stopRequest before each page.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "channel/bla_chan.h"
#include "files/markers.h"

namespace sparvane {

// The steps of job 2 by name, from the head read to the finish.
enum UploadStep : int {
  UPLOAD_READ_HEAD,
  UPLOAD_LOAD_HEX,
  UPLOAD_LOCK_SIGN,
  UPLOAD_PAGES,
  UPLOAD_VERIFY,
  UPLOAD_LOCK,
  UPLOAD_FINISH,
};
extern const std::span<const JobStep> kUploadSteps;
// One progress phase per step.
using UploadWeights = std::array<int, UPLOAD_FINISH + 1>;

// The device operations of the upload. Each returns 0 = done or 1 = communication
// failure (detail in traceText); VerifyPages also -1 = the flash differs from
// the image. A stop request makes the page loops return 0 at once.
//
// The pages run from the image's imageStart to its end, but never into the
// bootloader: an SH-2 image spans the whole flash, the bootloader at its top
// included, and that part is neither written, erased nor compared.
int LockBootSign(CBLAchan& ch);
int UploadPages(CBLAchan& ch);
int VerifyPages(CBLAchan& ch);
int LockProcessor(CBLAchan& ch);
int FinishBoot(CBLAchan& ch);

// Phase weights of the upload's progress plan, one a step:
// pages = pages of the image, usedPages = those holding data, advanced =
// commandSetLevel not 0. The total is the sum of all but the last.
UploadWeights UploadPlanWeights(int pageSize, int pages, int usedPages, bool advanced);

// The pages the upload goes through, from the image's start to UploadEnd, and
// how many of them it writes (the last one, cut short, included); it erases
// the others. The progress plan counts these, not the image's pages.
struct UploadPageCount {
  int pages = 0;
  int written = 0;
};
UploadPageCount CountUploadPages(const DeviceHead& head, const THexFile& image);

// Where the upload's pages end: the image's end, or the bootloader's start
// where the image reaches into it (an SH-2's image spans its whole flash).
int UploadEnd(const DeviceHead& head, const THexFile& image);

// The note the upload writes, as the window's note field fills it: the text's
// bytes, at most 128, each "~" as 0xFF, the rest 0xFF. The job calls it after
// its head read with the request's note text, or copies the unit's note.
void SetNoteToWrite(DeviceHead& head, std::string_view text);
// The same into a note block of the caller's (the window keeps its own until it
// hands the note over with the upload).
void SetNoteToWrite(std::array<uint8_t, kNoteSize>& note, std::string_view text);

}  // namespace sparvane
