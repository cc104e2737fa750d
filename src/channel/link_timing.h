// The link's times in milliseconds: how long the host waits for an answer, and
// how long it pauses between attempts.
#pragma once

namespace sparvane::timing {

// Every answer of a unit on a live link.
inline constexpr int kLinkTimeoutMs = 800;
// The answer to a probe or NOP while the link is being found, and the second
// byte of a tunnel probe's answer.
inline constexpr int kShortAnswerMs = 100;
// The acknowledge of the connect probe, which USB adapters and pseudo-terminals
// may hold back for some milliseconds.
inline constexpr int kProbeAnswerMs = 20;
// A page write of an SH-2, answered once the page is programmed.
inline constexpr int kSh2PageTimeoutMs = 220;
// A SND_SPEC code that the unit answers only after it has programmed flash.
inline constexpr int kCommitTimeoutMs = 1500;
// Between the attempts of a compound operation.
inline constexpr int kRetryPauseMs = 30;

}  // namespace sparvane::timing
