#pragma once

#include "sockets/ttcp.h"

// Puts a link into a state that real sockets reach only for an instant (1, 3) or never (any other
// number), raising the state event as the link would.
struct TTcpInspector {
    static void forceState(TTcp& link, int state) { link.setState(state); }
    // Counts answers within `longest` as quick, so that a test's peers, which answer on the loop
    // within a few milliseconds, make an exchange on any machine.
    static void setQuickAnswer(TTcp& link, brindock::BusyPollTiming::Clock::duration longest)
    {
        link.m_answerTiming = brindock::BusyPollTiming(longest);
    }
    static bool busyPolling(const TTcp& link) { return link.m_busyPoll.isPolling(); }
    // Bytes of the link's connection that went on to its partner inside the system.
    static qint64 forwardedInSystem(const TTcp& link) { return link.m_forwardedInSystem; }
};
