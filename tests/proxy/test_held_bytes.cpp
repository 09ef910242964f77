// The bytes the local game sends before the server link is up: kept whole and in order, and no
// larger in memory than they are, though each read comes in a link's whole read buffer.
#include "proxy/held_bytes.h"

#include <QTest>
#include <cstring>

using brindock::proxy::HeldBytes;

class TestHeldBytes : public QObject
{
    Q_OBJECT
private slots:
    void smallReadsDoNotKeepTheirReadBuffer()
    {
        // As a link hands on a read: the few bytes that came, at the start of the large buffer it
        // reads into and keeps for the next read.
        QByteArray readBuffer;
        HeldBytes held;
        QByteArray sent;
        for (char c : {'a', 'b', 'c'}) {
            readBuffer.resize(256 << 10);
            std::memset(readBuffer.data(), c, 100);
            readBuffer.resize(100);
            held.hold(readBuffer);
            sent += readBuffer;
        }
        held.hold(QByteArray());
        QVERIFY2(readBuffer.isDetached(), "a held chunk keeps the whole read buffer");
        QCOMPARE(held.size(), qint64(300));
        // A chunk that fills most of its buffer is kept as it came.
        const QByteArray full(4096, 'd');
        held.hold(full);
        sent += full;
        QByteArray out;
        const void* fullKept = nullptr;
        held.sendAll([&](const QByteArray& chunk) {
            out += chunk;
            if (chunk.size() == full.size())
                fullKept = chunk.constData();
        });
        QCOMPARE(out, sent);
        QVERIFY(fullKept == static_cast<const void*>(full.constData()));
        QVERIFY(held.isEmpty());
        QCOMPARE(held.size(), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestHeldBytes)
#include "test_held_bytes.moc"
