#include "jobs/read_head.h"

namespace sparvane {

int ReadHead(CBLAchan&) {
  return 1;
}

int ReadHeadStep(CBLAchan& ch) {
  int rc = ReadHead(ch);
  if (rc == 3) {
    ch.EndJob(1, "BOOTLOADER verify FAIL", "BOOTLOADER verify FAIL");
    return kStepHandled;
  }
  return rc;
}

const JobStep kReadHeadSteps[1] = {
    {"Read Head", ReadHeadStep, 1, "Read Head - comunication failed..."}};

}  // namespace sparvane
