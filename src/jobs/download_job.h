// Job 3: the unit's firmware area read back into an Intel HEX file.
#pragma once

#include <span>

#include "channel/bla_chan.h"

namespace sparvane {

// Reads every page of the image that the head read laid out into hexImage.
// 0 done (also when stopped), 1 communication failure (detail in traceText).
int DownloadPages(CBLAchan& ch);

// The steps of job 3 by name.
enum DownloadStep : int {
  DOWNLOAD_READ_HEAD,
  DOWNLOAD_PLAN,
  DOWNLOAD_PAGES,
  DOWNLOAD_STORE,
};
extern const std::span<const JobStep> kDownloadSteps;

}  // namespace sparvane
