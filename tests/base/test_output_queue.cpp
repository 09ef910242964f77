// The bounded queue of text for a standard stream that does not take it: what goes out, in what
// order, and what one line says in place of the lines dropped.
#include "base/output_queue.h"

#include <QTest>

using brindock::OutputQueue;

namespace
{

QByteArray line(int n)
{
    return "line " + QByteArray::number(n).rightJustified(4, '0') + '\n'; // 10 bytes
}

// Everything the queue hands out, a piece at a time.
QByteArray drain(OutputQueue& queue)
{
    QByteArray out;
    while (auto piece = queue.take())
        out += *piece;
    return out;
}

} // namespace

class TestOutputQueue : public QObject
{
    Q_OBJECT
private slots:
    void keepsOrderAndDropsTheOldestPastTheLimit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("under the limit") << 100 << 5 << line(0) + line(1) + line(2) + line(3) + line(4);
        QTest::newRow("at the limit") << 50 << 5 << line(0) + line(1) + line(2) + line(3) + line(4);
        // The notice itself takes room: more go than the lines past the limit.
        const QByteArray notice8 = OutputQueue::droppedLine(8);
        QTest::newRow("far past it") << int(notice8.size() + 20) << 10 << notice8 + line(8) + line(9);
        QTest::newRow("one line of room") << 1 << 3 << OutputQueue::droppedLine(2) + line(2);
    }
    void keepsOrderAndDropsTheOldestPastTheLimit()
    {
        QFETCH(int, limit);
        QFETCH(int, lines);
        QFETCH(QByteArray, expected);
        OutputQueue queue(limit);
        for (int n = 0; n < lines; ++n)
            queue.push(line(n));
        QVERIFY(queue.waitingBytes() <= std::max<qsizetype>(limit, expected.size()));
        QCOMPARE(drain(queue), expected);
        QVERIFY(queue.isEmpty());
        QCOMPARE(queue.waitingBytes(), 0);
    }

    void droppedLineCounts()
    {
        QCOMPARE(OutputQueue::droppedLine(1),
                 QByteArray("[Brindock: 1 line dropped here: the output was not read in time]\n"));
        QCOMPARE(OutputQueue::droppedLine(400),
                 QByteArray("[Brindock: 400 lines dropped here: the output was not read in time]\n"));
    }

    // A line that has begun to go out is finished whole, however much comes after it; the notice
    // stands where the dropped lines were, after it.
    void aLineBeingWrittenIsNeverCut()
    {
        OutputQueue queue(60);
        queue.push(line(0));
        queue.written(4); // "line" went out
        QCOMPARE(queue.front(), QByteArrayView(" 0000\n"));
        for (int n = 1; n <= 20; ++n)
            queue.push(line(n));
        QByteArray out = "line";
        while (!queue.isEmpty()) {
            const QByteArrayView next = queue.front();
            const qsizetype some = std::min<qsizetype>(3, next.size()); // a stream that takes little
            out += next.first(some).toByteArray();
            queue.written(some);
        }
        QVERIFY(out.startsWith(line(0) + "[Brindock: "));
        QVERIFY(out.endsWith(line(20)));
        QCOMPARE(queue.droppedTotal() + out.count('\n') - 1, 21);
    }

    // Drops in separate bursts, with lines written between them, are told where each happened.
    void eachGapIsToldWhereItIs()
    {
        OutputQueue queue(25);
        for (int n = 0; n < 4; ++n)
            queue.push(line(n));
        QByteArray out = *queue.take() + *queue.take(); // the notice for lines 0 to 2, then line 3
        for (int n = 4; n < 7; ++n)
            queue.push(line(n));
        out += drain(queue);
        QVERIFY2(out.count("[Brindock: ") == 2, out.constData());
        QVERIFY(out.endsWith(line(6)));
        QCOMPARE(queue.droppedTotal(), 5);
    }

    void aLineLongerThanTheLimitStillGoes()
    {
        OutputQueue queue(10);
        const QByteArray longLine = QByteArray(100, 'x') + '\n';
        queue.push(line(0));
        queue.push(longLine);
        QCOMPARE(drain(queue), OutputQueue::droppedLine(1) + longLine);
    }
};

QTEST_GUILESS_MAIN(TestOutputQueue)
#include "test_output_queue.moc"
