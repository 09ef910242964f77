/*
 * Wraps a TURN client so a test can drive it and then look at what it signalled. On construction,
 * two lambdas copy each failure and each received datagram into plain lists, while spies record
 * the allocation, release, permission and channel signals. A test can pass its own timing in place
 * of the quick one.
 */
#pragma once

// What the TURN client's tests share: resends and retries quick enough for a case to take seconds,
// and a client with its signals kept.

#include "link/turn_client.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

Q_DECLARE_METATYPE(brindock::link::TurnClient::Failure)

namespace turntest
{

using brindock::link::TurnClient;

inline TurnClient::Timing quickTiming()
{
    using namespace std::chrono_literals;
    TurnClient::Timing timing;
    timing.resends = {200ms, 600ms};
    timing.giveUp = 1500ms;
    timing.firstRetry = 300ms;
    timing.longestRetry = 2s;
    return timing;
}

struct Client {
    explicit Client(TurnClient::Timing timing = quickTiming()) : client(nullptr, std::move(timing))
    {
        // The three lists grow together, so the same index in each describes one failure.
        QObject::connect(&client, &TurnClient::failed, &client,
                         [this](TurnClient::Failure failure, const QString& text, bool again) {
                             failures.append(failure);
                             texts.append(text);
                             tryingAgain.append(again);
                             qInfo("failed: %s%s", qPrintable(text), again ? " (trying again)" : "");
                         });
        QObject::connect(&client, &TurnClient::received, &client,
                         [this](const QByteArray& data, const QHostAddress& peer, quint16 port) {
                             received.append(data);
                             // Holds the latest sender only, while received keeps every datagram.
                             from = {peer, port};
                         });
    }

    // Must stay above the spies: members are built in declaration order, and each spy connects to
    // this object.
    TurnClient client;
    QSignalSpy allocatedSpy{&client, &TurnClient::allocated};
    QSignalSpy releasedSpy{&client, &TurnClient::released};
    QSignalSpy permissionSpy{&client, &TurnClient::permissionReady};
    QSignalSpy channelSpy{&client, &TurnClient::channelReady};
    QList<TurnClient::Failure> failures;
    QStringList texts;
    QList<bool> tryingAgain;
    QList<QByteArray> received;
    brindock::host::stun::Endpoint from;
};

} // namespace turntest
