#pragma once

#include <chrono>

namespace brindock::host
{

// When a mapping of this lease is asked for again: at half the lease, or after a failed renewal
// sooner (every 30 s, or at a quarter of the lease if shorter); always within 1 s and 12 h, whatever
// a router grants.
std::chrono::milliseconds renewalDelay(std::chrono::seconds lease, bool failing);

} // namespace brindock::host
