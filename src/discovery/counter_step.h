#pragma once

namespace brindock::discovery
{

// The step of the probe and scan counters: 1, 2, ..., 9, 0, 1, ...
constexpr int stepCounter(int counter)
{
    const int next = counter + 1;
    return next > 9 ? 0 : next;
}

} // namespace brindock::discovery
