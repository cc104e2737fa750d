#include "jobs/download_job.h"

#include <algorithm>

#include "jobs/job_texts.h"
#include "jobs/read_head.h"

namespace sparvane {

namespace {

// Units of work of one page read.
int PageWeight(const DeviceHead& h) {
  return h.pageSize / 4 + 3;
}

int DownloadPlan(CBLAchan& ch) {
  ch.SetPlan({20, 0, PageWeight(ch.head) * ch.hexImage.pageCount, 10}, 4);
  return 0;
}

// The SH-2 bootloader keeps its own start vector at 0 and the application's in
// the info block; the file gets the application's back, without the head data.
void RestoreStartVector(THexFile& image) {
  auto& d = image.data;
  std::copy(d.begin() + 0xFD4, d.begin() + 0xFDC, d.begin());
  std::fill(d.begin() + 0xFBC, d.begin() + 0x1000, 0xFF);
}

int StoreHexStep(CBLAchan& ch) {
  if (ch.head.family == FAMILY_SH2 && ch.hexImage.data.size() >= 0x1000) {
    RestoreStartVector(ch.hexImage);
  }
  if (ch.hexImage.StoreHex(ch.jobFileName) != 0) {
    ch.EndJob(2, FailureKind::kFile, text::kStoringHexFailed, ch.hexImage.hexError.c_str());
    return kStepHandled;
  }
  return 0;
}

}  // namespace

int DownloadPages(CBLAchan& ch) {
  const int ps = ch.head.pageSize;
  THexFile& image = ch.hexImage;
  const int end = static_cast<int>(image.data.size());
  for (int a = static_cast<int>(image.imageStart); a < end; a += ps) {
    if (ch.StopRequested()) return 0;
    ch.jobParams.stepDone.store(a / ps * PageWeight(ch.head));
    if (ch.ReadPageData(a, ps) != 0) return 1;
    int n = std::min(ps, end - a);
    // Stale bytes of an earlier reply must not land in the file.
    if (ch.ReplyShort(n, a)) return 1;
    std::copy(ch.rxData, ch.rxData + n, image.data.begin() + a);
  }
  ch.jobParams.stepDone.store(PageWeight(ch.head) * image.pageCount);
  return 0;
}

namespace {

constexpr JobStep kRows[] = {
    kReadHeadRow,
    {DOWNLOAD_PLAN, nullptr, DownloadPlan, 2, FailureKind::kCommunication, ""},
    {DOWNLOAD_PAGES, text::kDownloading, DownloadPages, 2, FailureKind::kCommunication,
     text::kDownloadingFailed},
    {DOWNLOAD_STORE, text::kStoreHex, StoreHexStep, 2, FailureKind::kFile, text::kStoringHexFailed},
};
static_assert(StepsInOrder(kRows));

}  // namespace

const std::span<const JobStep> kDownloadSteps = kRows;

}  // namespace sparvane
