#pragma once

#include "sockets/ttcp.h"

#include <QByteArray>
#include <QTest>

// A link's state by name, so that a failed comparison says "kConnected", not "2":
// QCOMPARE(linkState(link), TTcp::kConnected).
inline TTcp::LinkState linkState(const TTcp& link)
{
    return static_cast<TTcp::LinkState>(link.State());
}

inline QByteArray linkStateName(int state)
{
    switch (state) {
    case TTcp::kClosed:
        return "kClosed";
    case TTcp::kOpening:
        return "kOpening";
    case TTcp::kConnected:
        return "kConnected";
    case TTcp::kClosing:
        return "kClosing";
    }
    return "LinkState " + QByteArray::number(state);
}

// Found by QCOMPARE through argument-dependent lookup (TTcp's namespace).
inline char* toString(TTcp::LinkState state)
{
    return qstrdup(linkStateName(state).constData());
}
