// The jobs of the worker, by job code.
#include "jobs/job_table.h"

#include <optional>

#include "channel/bla_chan.h"
#include "jobs/direct_jobs.h"
#include "jobs/download_job.h"
#include "jobs/eeprom_jobs.h"
#include "jobs/read_head.h"
#include "jobs/upload_job.h"

namespace sparvane {

namespace {

// Job 4: SET_ADR, GET_ADR, LD; the byte goes to jobValue.
int LoadJob(CBLAchan& ch) {
  if (ch.SetAddress(ch.jobParams.jobAddress) != 0) return 3;
  if (ch.SendCmd(frame::GET_ADR) != 0 || ch.SendCmd(frame::LD) != 0) return 4;
  ch.jobParams.jobValue = ch.rxData[0];
  return 0;
}

// Job 5.
int StoreJob(CBLAchan& ch) {
  return ch.StoreByteAt(ch.jobParams.jobAddress, static_cast<uint8_t>(ch.jobParams.jobValue));
}

// Job 6 with a negative code changes the rate at once, link or not.
std::optional<int> SpeedNow(CBLAchan& ch) {
  if (ch.jobParams.jobValue >= 0) return std::nullopt;
  return ch.ChangeSpeed(ch.jobParams.jobValue);
}

int ChangeSpeedStep(CBLAchan& ch) {
  return ch.ChangeSpeed(ch.jobParams.jobValue);
}

// The steps of job 6 by name.
enum SpeedStep : int { SPEED_READ_HEAD, SPEED_CHANGE };

constexpr JobStep kSpeedSteps[] = {
    kReadHeadRow,
    {SPEED_CHANGE, nullptr, ChangeSpeedStep, 2, FailureKind::kCommunication, ""},
};
static_assert(StepsInOrder(kSpeedSteps));

JobTable MakeTable() {
  JobTable t{};
  t[JOB_RDHEAD] = {.tag = "{JOB_RDHEAD}", .steps = kReadHeadSteps};
  t[JOB_UPLOAD] = {.tag = "{JOB_UPLOAD}", .steps = kUploadSteps};
  t[JOB_DNLOAD] = {.tag = "{JOB_DNLOAD}", .steps = kDownloadSteps};
  t[JOB_LD] = {.tag = "{JOB_LD}", .once = LoadJob};
  t[JOB_ST] = {.tag = "{JOB_ST}", .once = StoreJob};
  t[JOB_SPEED] = {.tag = "{JOB_SPEED}", .steps = kSpeedSteps, .offline = SpeedNow};
  t[JOB_EERD] = {.tag = "{JOB_EERD}", .steps = kEepromReadSteps};
  t[JOB_EEWR] = {.tag = "{JOB_EEWR}", .steps = kEepromWriteSteps};
  t[JOB_WRDIRECT] = {.tag = "{JOB_WRDIRECT}", .once = WriteDirectJob};
  t[JOB_TEST] = {.tag = "{JOB_TEST}", .once = TestJob};
  return t;
}

}  // namespace

const JobTable& DefaultJobTable() {
  static const JobTable table = MakeTable();
  return table;
}

}  // namespace sparvane
