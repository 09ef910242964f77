/*
 * Puts a chosen pair into words, picks a family's any-address, and builds a meeting point whose
 * signals are wired to the caller's two callbacks before it starts. The caller owns the returned
 * object.
 */
#include "link/link_session_parts.h"

#include "base/dispatch.h"
#include "link/meeting_point.h"

namespace brindock::link
{

QString pathDescription(const CandidatePair& pair)
{
    return QStringLiteral("%1 over %2 %3")
        .arg(pair.relayed() ? QStringLiteral("relayed") : QStringLiteral("direct"),
             pair.ipv6() ? QStringLiteral("IPv6") : QStringLiteral("IPv4"), pair.toString());
}

// A remote that is not IPv6, a null one included, gives the IPv4 any-address.
QHostAddress anyAddressLike(const QHostAddress& remote)
{
    return remote.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(QHostAddress::AnyIPv6)
                                                              : QHostAddress(QHostAddress::AnyIPv4);
}

std::unique_ptr<MeetingPoint>
startMeetingPoint(const MeetServer& server, const QByteArray& topic, QObject* context,
                  std::function<void(const QByteArray& topic, const QByteArray& payload)> onMessage,
                  std::function<void(const QString& line, const QString& why)> onUnreachable)
{
    auto meeting = std::make_unique<MeetingPoint>();
    // Both signals are bound before subscribe() and start(), so nothing those two set off can come
    // before its callback is in place.
    brindock::bind(meeting.get(), &MeetingPoint::messageReceived, context, std::move(onMessage));
    // The lambda outlives this call, so it keeps its own copy of the server and not the caller's
    // reference.
    brindock::bind(
        meeting.get(), &MeetingPoint::unreachable, context,
        [server, onUnreachable = std::move(onUnreachable)](const QString& why, int retry) {
            onUnreachable(
                unreachableText(QStringLiteral("%1:%2").arg(server.host).arg(server.port), why, retry), why);
        });
    meeting->subscribe(topic);
    meeting->start(server.host, server.port);
    return meeting;
}

} // namespace brindock::link
