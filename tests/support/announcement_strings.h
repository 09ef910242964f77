#pragma once

// An announcement's fields as a failed comparison prints them, all in one line, so that a shifted
// offset shows in every field it moves. Found by QCOMPARE through argument-dependent lookup.

#include "discovery/datagrams.h"

#include <QTest>
#include <optional>

namespace brindock::discovery
{

inline char* toString(const AnnouncementInfo& info)
{
    return qstrdup(QStringLiteral("max slots %1, empty slots %2, name \"%3\"")
                       .arg(info.maxSlots)
                       .arg(info.emptySlots)
                       .arg(info.gameName)
                       .toUtf8()
                       .constData());
}

inline char* toString(const std::optional<AnnouncementInfo>& info)
{
    return info ? toString(*info) : qstrdup("not read");
}

} // namespace brindock::discovery
