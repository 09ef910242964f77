#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <functional>

// One event line of lan-peer: "event=<name> key=value ...", and when the test read it.
struct PeerEvent {
    QString name;
    QHash<QString, QString> fields;
    qint64 atMs = 0; // since the test's clock started

    QString operator[](const QString& key) const { return fields.value(key); }
    QString text(const QString& key) const
    {
        return QString::fromUtf8(QByteArray::fromPercentEncoding(fields.value(key).toLatin1()));
    }
};

// A child process whose stdout is read line by line as it comes.
class LineProcess
{
public:
    explicit LineProcess(const QElapsedTimer& clock) : m_clock(clock)
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { readOut(); });
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] {
            // The Windows program ends its lines with CRLF.
            QByteArray chunk = process.readAllStandardError();
            chunk.removeIf([](char c) { return c == '\r'; });
            err += chunk;
        });
    }
    virtual ~LineProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    bool start(const QString& program, const QStringList& arguments)
    {
        process.start(program, arguments);
        return process.waitForStarted(5000);
    }
    void send(const QByteArray& line) { process.write(line + '\n'); }
    // Waits (running the loop) until the process has ended, also when it already has.
    bool waitForExit(int ms = 10000)
    {
        QElapsedTimer waited;
        waited.start();
        while (process.state() != QProcess::NotRunning) {
            if (waited.elapsed() > ms)
                return false;
            QTest::qWait(5);
        }
        return true;
    }

    // Waits (running the loop) until the lines read so far hold one that matches.
    bool waitForLine(const std::function<bool(const QString&)>& match, int ms = 10000)
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            for (qsizetype i = m_searchFrom; i < lines.size(); ++i)
                if (match(lines[i]))
                    return true;
            if (waited.elapsed() > ms)
                return false;
            QTest::qWait(5);
        }
    }

    QProcess process;
    QStringList lines;
    QList<qint64> lineTimesMs;
    QByteArray err;

protected:
    qsizetype m_searchFrom = 0;

private:
    void readOut()
    {
        m_pending += process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            // The Windows program writes its lines with CRLF.
            const qsizetype length = end > 0 && m_pending.at(end - 1) == '\r' ? end - 1 : end;
            lines.append(QString::fromUtf8(m_pending.left(length)));
            lineTimesMs.append(m_clock.elapsed());
            m_pending.remove(0, end + 1);
            onLine(lines.last(), lineTimesMs.last());
        }
    }
    virtual void onLine(const QString&, qint64) {}

    const QElapsedTimer& m_clock;
    QByteArray m_pending;
};

// The LAN peer simulator in one of its roles.
class PeerProcess : public LineProcess
{
public:
    using LineProcess::LineProcess;

    QList<PeerEvent> events(const QString& name) const
    {
        QList<PeerEvent> found;
        for (const PeerEvent& event : m_events)
            if (event.name == name)
                found.append(event);
        return found;
    }
    // Waits until at least count events of that name have come.
    bool waitForEvents(const QString& name, int count, int ms = 10000)
    {
        QElapsedTimer waited;
        waited.start();
        while (events(name).size() < count) {
            if (waited.elapsed() > ms)
                return false;
            QTest::qWait(5);
        }
        return true;
    }

private:
    void onLine(const QString& line, qint64 atMs) override
    {
        PeerEvent event;
        event.atMs = atMs;
        for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const qsizetype eq = word.indexOf(QLatin1Char('='));
            if (eq > 0)
                event.fields.insert(word.left(eq), word.mid(eq + 1));
        }
        event.name = event.fields.value(QStringLiteral("event"));
        if (!event.name.isEmpty())
            m_events.append(event);
    }
    QList<PeerEvent> m_events;
};

// Whether the program under test is the Windows build, run under Wine (BRINDOCK_E2E_WINDOWS_PROGRAM).
inline bool windowsProgramUnderTest()
{
    return !qEnvironmentVariableIsEmpty("BRINDOCK_E2E_WINDOWS_PROGRAM");
}

// brindock --headless, with its console on stdout and its commands on stdin.
class BrindockProcess : public LineProcess
{
public:
    using LineProcess::LineProcess;

    // Starts the program under test. With BRINDOCK_E2E_WINDOWS_PROGRAM set (the Windows build's
    // tests), that brindock.exe runs under Wine in place of the Linux program, without the options
    // the Windows program does not offer.
    bool start(const QString& program, const QStringList& arguments)
    {
        if (!windowsProgramUnderTest())
            return LineProcess::start(program, arguments);
        QStringList wineArguments{qEnvironmentVariable("BRINDOCK_E2E_WINDOWS_PROGRAM")};
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            if (arguments[i] == QLatin1String("--wine-prefix") || arguments[i] == QLatin1String("--wine"))
                ++i; // and its value
            else
                wineArguments.append(arguments[i]);
        }
        return LineProcess::start(QStringLiteral("wine"), wineArguments);
    }

    // The "name: value" lines of a fresh status block.
    QHash<QString, QString> status()
    {
        m_searchFrom = lines.size();
        send("status");
        QHash<QString, QString> fields;
        if (!waitForLine([](const QString& line) { return line.startsWith(QLatin1String("servererror: ")); },
                         5000))
            return fields;
        for (qsizetype i = m_searchFrom; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(QLatin1String(": "));
            if (colon > 0)
                fields.insert(lines[i].left(colon), lines[i].mid(colon + 2));
        }
        return fields;
    }
};

// Whether a bulk join ended well on this side: it sent all it had to, and the peer's bytes came
// intact, this many.
inline bool bulkIntact(const PeerProcess& side, qint64 bytes)
{
    const QList<PeerEvent> done = side.events(QStringLiteral("bulk-done"));
    const QList<PeerEvent> received = side.events(QStringLiteral("bulk-received"));
    return !done.isEmpty() && !received.isEmpty() &&
           done.first()[QStringLiteral("ok")] == QLatin1String("1") &&
           received.first()[QStringLiteral("intact")] == QLatin1String("1") &&
           received.first()[QStringLiteral("bytes")] == QString::number(bytes);
}
