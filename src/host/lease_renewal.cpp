/*
 * Works out the wait before a lease is renewed, from the lease's length and whether the last try
 * failed.
 */
#include "host/lease_renewal.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace brindock::host
{

namespace
{

constexpr auto kRenewRetry = 30s;
constexpr auto kShortestRenewal = 1s;
constexpr auto kLongestRenewal = 12h;

} // namespace

std::chrono::milliseconds renewalDelay(std::chrono::seconds lease, bool failing)
{
    const std::chrono::milliseconds shortest = lease;
    // A 60 s lease waits 30 s, or 15 s when failing; a lease of 0 gives 0, which the clamp lifts
    // to 1 s.
    const std::chrono::milliseconds delay =
        failing ? std::min<std::chrono::milliseconds>(kRenewRetry, shortest / 4) : shortest / 2;
    return std::clamp<std::chrono::milliseconds>(delay, kShortestRenewal, kLongestRenewal);
}

} // namespace brindock::host
