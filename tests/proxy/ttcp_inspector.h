#pragma once

#include "sockets/ttcp.h"

// Puts a link into a state that real sockets reach only for an instant (1, 3) or never (any other
// number), raising the state event as the link would.
struct TTcpInspector {
    static void forceState(TTcp& link, int state) { link.setState(state); }
    // Bytes of the link's connection that went on to its partner inside the system.
    static qint64 forwardedInSystem(const TTcp& link) { return link.m_forwardedInSystem; }
};
