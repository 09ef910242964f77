/*
 * Checks the builders and readers of discovery datagrams as plain byte functions, with no socket
 * and no window. A slot with a _data twin runs once for each row of that twin, and the rows pin
 * byte positions, size limits and wrap points. Probes and searches are compared as hex text, so a
 * mismatch can be read byte by byte. stepCounter is tested alone and then together with
 * buildProbe, which puts the stepped value on the wire. Announcements come from makeAnnouncement,
 * whose slot bytes move with the length while the name stays at offset 20.
 */
#include "announcement_fixture.h"
#include "announcement_strings.h"
#include "discovery/counter_step.h"
#include "discovery/datagrams.h"

#include <QTest>

using namespace brindock::discovery;

namespace
{

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// The packet starts zeroed, so shorter input is padded with zeros. The copy has no bound of its
// own: pass at most 16 bytes.
SearchPacket packetOf(const QByteArray& bytes)
{
    SearchPacket packet{};
    std::copy(bytes.cbegin(), bytes.cend(), packet.begin());
    return packet;
}

} // namespace

class TestDatagrams : public QObject
{
    Q_OBJECT
private slots:
    // The count lands in byte 4 and the other 15 bytes are the same in all rows. buildProbe takes
    // the count as given; wrapping is left to stepCounter.
    void probe_data()
    {
        QTest::addColumn<int>("probeCount");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("first") << 1 << hex("f7321000010000000100000002000000");
        QTest::newRow("wrapped") << 0 << hex("f7321000000000000100000002000000");
        QTest::newRow("nine") << 9 << hex("f7321000090000000100000002000000");
    }
    void probe()
    {
        QFETCH(int, probeCount);
        QFETCH(QByteArray, expected);
        QCOMPARE(buildProbe(probeCount).toHex(), expected.toHex());
    }

    // The counter runs through 0 to 9, so the step after 9 gives 0, not 10.
    void counterStep_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("start") << 0 << 1;
        QTest::newRow("middle") << 4 << 5;
        QTest::newRow("eight") << 8 << 9;
        QTest::newRow("wrap") << 9 << 0;
    }
    void counterStep()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QCOMPARE(stepCounter(before), after);
    }

    void probeAfterWrap()
    {
        // Nine before the step gives 0 in byte 4, the next probe 1.
        int count = 9;
        count = stepCounter(count);
        QCOMPARE(quint8(buildProbe(count).at(4)), quint8(0));
        count = stepCounter(count);
        QCOMPARE(quint8(buildProbe(count).at(4)), quint8(1));
    }

    // Byte 12 of the captured packet is overwritten with the scan count, not added to: a captured
    // 7 with count 0 gives 0. The last row uses a different value in each byte, so a shifted or
    // lost byte would show.
    void serverSearch_data()
    {
        QTest::addColumn<QByteArray>("captured");
        QTest::addColumn<int>("scanCount");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("tft 1.26 first scan")
            << hex("f72f1000505833571a00000000000000") << 1 << hex("f72f1000505833571a00000001000000");
        QTest::newRow("counter wrapped")
            << hex("f72f1000505833571a00000007000000") << 0 << hex("f72f1000505833571a00000000000000");
        QTest::newRow("bytes 13-15 kept")
            << hex("000102030405060708090a0b0c0d0e0f") << 9 << hex("000102030405060708090a0b090d0e0f");
    }
    void serverSearch()
    {
        QFETCH(QByteArray, captured);
        QFETCH(int, scanCount);
        QFETCH(QByteArray, expected);
        const QByteArray search = buildServerSearch(packetOf(captured), scanCount);
        QCOMPARE(search.size(), 16);
        QCOMPARE(search.toHex(), expected.toHex());
    }

    // Size alone decides: exactly 16 bytes are accepted whatever they hold, even all zeros, and 15
    // or 17 are refused.
    void capture_data()
    {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("15 bytes") << QByteArray(15, '\x2f') << false;
        QTest::newRow("16 bytes search") << hex("f72f1000505833571a00000000000000") << true;
        QTest::newRow("16 bytes any content") << QByteArray(16, '\xff') << true;
        QTest::newRow("16 zero bytes") << QByteArray(16, '\0') << true;
        QTest::newRow("17 bytes") << QByteArray(17, '\x2f') << false;
        QTest::newRow("game info size") << QByteArray(120, 'x') << false;
    }
    void capture()
    {
        QFETCH(QByteArray, received);
        QFETCH(bool, accepted);
        const auto packet = acceptCapture(received);
        QCOMPARE(packet.has_value(), accepted);
        if (packet)
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(packet->data()), 16), received);
    }

    // The empty slots are the available byte minus the used byte, for example 11 - 1 = 10, and the
    // result may be negative. The maximum is passed through unchanged.
    void announcement_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("read");
        QTest::addColumn<int>("maxSlots");
        QTest::addColumn<int>("emptySlots");
        QTest::addColumn<QString>("name");

        // 50 bytes is the longest datagram still refused. The name window covers offsets 20 to 49,
        // so a readable datagram has at least one byte after it.
        QTest::newRow("50 bytes not read")
            << makeAnnouncement(50, QByteArray("Game\0", 5), 12, 1, 11) << false << 0 << 0 << QString();
        QTest::newRow("empty datagram") << QByteArray() << false << 0 << 0 << QString();
        // In a 51-byte datagram the slot bytes (29, 37, 41) lie inside the name window.
        QTest::newRow("51 bytes read") << makeAnnouncement(51, QByteArray("Hi\0", 3), 12, 1, 11) << true << 12
                                       << 10 << QStringLiteral("Hi");
        QTest::newRow("60 bytes") << makeAnnouncement(60, QByteArray("Twisted Meadows\0", 16), 8, 2, 6)
                                  << true << 8 << 4 << QStringLiteral("Twisted Meadows");
        QTest::newRow("negative empty slots")
            << makeAnnouncement(60, QByteArray("x\0", 2), 5, 5, 3) << true << 5 << -2 << QStringLiteral("x");
        // char(255) is negative where char is signed. The expected 255 holds only if the slot
        // bytes are read as unsigned.
        QTest::newRow("largest slot bytes")
            << makeAnnouncement(80, QByteArray("\0", 1), 255, 0, 255) << true << 255 << 255 << QString();
        QTest::newRow("most negative")
            << makeAnnouncement(80, QByteArray("\0", 1), 0, 255, 0) << true << 0 << -255 << QString();
        QTest::newRow("zero at offset 20")
            << makeAnnouncement(70, QByteArray("\0abc", 4), 4, 1, 2) << true << 4 << 1 << QString();
        // Without a zero the name stops after 30 bytes, though 40 were written. At length 90 the
        // slot bytes sit at 68, 76 and 80, clear of the filler.
        QTest::newRow("no zero in name window") << makeAnnouncement(90, QByteArray(40, 'N'), 10, 3, 7) << true
                                                << 10 << 4 << QString(30, QLatin1Char('N'));
        QTest::newRow("name of exactly 30 then zero")
            << makeAnnouncement(90, QByteArray(30, 'M') + QByteArray(1, '\0'), 2, 0, 0) << true << 2 << 0
            << QString(30, QLatin1Char('M'));
        // The literal is split because a hex escape takes every hex digit that follows: joined,
        // the "e" would become part of \x9f. The 12 bytes include the closing zero.
        QTest::newRow("utf8 name") << makeAnnouncement(80,
                                                       QByteArray("Stra\xc3\x9f"
                                                                  "e \xe2\x98\x85\0",
                                                                  12),
                                                       6, 1, 5)
                                   << true << 6 << 4 << QStringLiteral("Straße ★");
        QTest::newRow("invalid utf8") << makeAnnouncement(80,
                                                          QByteArray("a\xff"
                                                                     "b\0",
                                                                     4),
                                                          6, 1, 5)
                                      << true << 6 << 4 << QStringLiteral("a\uFFFDb");
        // A three-byte character cut by the 30-byte window.
        QTest::newRow("sequence cut by window")
            << makeAnnouncement(90, QByteArray(29, 'c') + QByteArray("\xe2\x98\x85"), 6, 1, 5) << true << 6
            << 4 << QString(29, QLatin1Char('c')) + QChar(QChar::ReplacementCharacter);
    }
    void announcement()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, read);
        QFETCH(int, maxSlots);
        QFETCH(int, emptySlots);
        QFETCH(QString, name);
        const auto info = readAnnouncement(data);
        // A refused datagram must give nullopt, not an info with empty fields. For accepted rows
        // all three fields are compared at once.
        QCOMPARE(info, read ? std::optional(AnnouncementInfo{maxSlots, emptySlots, name}) : std::nullopt);
        if (!info)
            return;
        QCOMPARE(info->maxSlotsText(), QString::number(maxSlots));
        QCOMPARE(info->emptySlotsText(), QString::number(emptySlots));
    }

    void negativeTextHasMinusSign()
    {
        const auto info = readAnnouncement(makeAnnouncement(60, QByteArray("\0", 1), 5, 5, 3));
        QVERIFY(info);
        QCOMPARE(info->emptySlotsText(), QStringLiteral("-2"));
    }
};

// No widgets are used, so the test runs without a GUI application. The moc output is included
// below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestDatagrams)
#include "test_datagrams.moc"
