#pragma once

// What the host's and the joiner's sessions share: how a path is told, and the meeting point made
// and started for one code's topic.

#include "base/link_servers.h"
#include "link/candidate_pair.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace brindock::link
{

class MeetingPoint;

// "direct over IPv4 host 192.0.2.1:5000 -> reflexive 198.51.100.7:6000", for the console and status.
QString pathDescription(const CandidatePair& pair);

// The local address a QUIC path names where no address of the socket's is known: the link's socket is
// bound to every address and the system picks the source, so the family's any-address stands for it.
QHostAddress anyAddressLike(const QHostAddress& remote);

// A meeting point subscribed to topic and connected to server: what comes is handed to onMessage,
// each failure to reach it to onUnreachable with the console's line and the reason.
std::unique_ptr<MeetingPoint>
startMeetingPoint(const MeetServer& server, const QByteArray& topic, QObject* context,
                  std::function<void(const QByteArray& topic, const QByteArray& payload)> onMessage,
                  std::function<void(const QString& line, const QString& why)> onUnreachable);

} // namespace brindock::link
