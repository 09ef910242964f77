#pragma once

#include "stream_peer.h"

#include <QString>
#include <QTest>
#include <functional>

// One row of the ends a relay passes on, played between its two peers: first is "game", "host" or
// "both" (at once), how "half-close" (bytes each way, the second side sending once it has seen the
// first one's end, unless both go at once) or "reset" (bytes, then a reset). Checks what each peer
// got; whileOneWayIsOpen runs once the first half-close has come through and the other way is still
// to go. QTest failures end it early: callers check QTest::currentTestFailed().
inline void playEnds(StreamPeer& game, StreamPeer& host, const QString& first, const QString& how,
                     qint64 bytes, int timeoutMs, const std::function<void()>& whileOneWayIsOpen = {})
{
    const bool gameFirst = first != QLatin1String("host");
    StreamPeer& ender = gameFirst ? game : host;
    StreamPeer& other = gameFirst ? host : game;
    const quint32 enderSeed = gameFirst ? 1 : 2;
    const quint32 otherSeed = gameFirst ? 2 : 1;
    const auto seenSomething = [](const StreamPeer& peer) { return peer.seen() != StreamPeer::Seen::Open; };
    if (how == QLatin1String("reset")) {
        ender.send(bytes, enderSeed);
        QVERIFY(StreamPeer::waitFor([&] { return other.received() == bytes; }, timeoutMs));
        ender.end(StreamPeer::End::Reset);
        QVERIFY(StreamPeer::waitFor([&] { return seenSomething(other); }, timeoutMs));
        QCOMPARE(other.seen(), StreamPeer::Seen::Reset);
        return;
    }
    ender.send(bytes, enderSeed, StreamPeer::End::HalfClose);
    if (first == QLatin1String("both")) {
        other.send(bytes, otherSeed, StreamPeer::End::HalfClose);
    } else {
        QVERIFY(StreamPeer::waitFor([&] { return seenSomething(other); }, timeoutMs));
        QCOMPARE(other.seen(), StreamPeer::Seen::End);
        QCOMPARE(other.received(), bytes); // the end came after every byte
        if (whileOneWayIsOpen)
            whileOneWayIsOpen();
        other.send(bytes, otherSeed, StreamPeer::End::HalfClose);
    }
    QVERIFY(StreamPeer::waitFor([&] { return seenSomething(ender) && seenSomething(other); }, timeoutMs));
    QCOMPARE(ender.seen(), StreamPeer::Seen::End);
    QCOMPARE(other.seen(), StreamPeer::Seen::End);
    QCOMPARE(ender.received(), bytes);
    QCOMPARE(other.received(), bytes);
    QCOMPARE(other.receivedHash(), ender.sentHash());
    QCOMPARE(ender.receivedHash(), other.sentHash());
    QCOMPARE(ender.receivedHash(), StreamPeer::streamHash(bytes, otherSeed));
}
