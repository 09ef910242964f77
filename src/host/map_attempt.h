#pragma once

#include "host/port_mapper.h"

#include <cstddef>

namespace brindock::host
{

// One router protocol's try at both ports, while its answers come in.
struct MapAttempt {
    std::size_t index = 0; // the protocol's place in the order tried
    int pending = 0;       // answers still to come
    MapOutcome udp;
    MapOutcome tcp;
};

} // namespace brindock::host
