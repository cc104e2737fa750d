// The head read: who the unit is, what it holds, and its memory map.
#pragma once

#include <span>
#include <string>

#include "channel/bla_chan.h"
#include "jobs/job_texts.h"

namespace sparvane {

// 0 head read, 1 communication failure or bad table (detail in traceText),
// 3 bootloader verification failed.
int ReadHead(CBLAchan& ch);

// The reference bootloader images of a program in exeDir: TESTBL beside it (a build tree or
// a copy), else the installed ones under the data folder (share/sparvane/TESTBL).
std::string ReferenceDirFor(const std::string& exeDir);

// Step 1 of every step job: the head read with its failure rules.
int ReadHeadStep(CBLAchan& ch);

// The first step of every step job, its name 0 in each job's step names.
inline constexpr int kReadHeadStep = 0;
inline constexpr JobStep kReadHeadRow = {
    kReadHeadStep,        text::kReadHead, ReadHeadStep, 1, FailureKind::kCommunication,
    text::kReadHeadFailed};

// Job 1: the head read alone.
inline constexpr std::span<const JobStep> kReadHeadSteps{&kReadHeadRow, 1};

}  // namespace sparvane
