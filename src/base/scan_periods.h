#pragma once

// The periods of timer1, in milliseconds, in one place.
namespace brindock
{

// From start-up until the first scan: the probe cycle.
inline constexpr int kProbePeriodMs = 350;
// Scanning for the remote host.
inline constexpr int kScanPeriodMs = 330;
// The burst of scans after the local link closes, so the game finds its host again quickly.
inline constexpr int kBurstPeriodMs = 200;
inline constexpr int kBurstScans = 30;

} // namespace brindock
