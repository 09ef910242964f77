// The probe for a running wineserver, on server folders laid out as Wine lays them out: a lock held by
// another process tells a running server; whatever else may lie at those names never holds the probe.

#include "game/registry/wine_server_probe.h"
#include "held_lock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brindock;

namespace
{

// A prefix whose server folder lies where Debian's Wine puts it without /run/user: a random folder
// of $TMPDIR, named in <prefix>/wineserver.
struct ScratchServer {
    QTemporaryDir dir;
    QString prefix = dir.filePath(QStringLiteral("pfx"));
    QString namingFile = prefix + QStringLiteral("/wineserver");
    QString serverFolder;
    QString lock;
    QByteArray oldTmpdir = qgetenv("TMPDIR");

    ScratchServer()
    {
        QDir().mkpath(prefix);
        struct stat st {
        };
        ::stat(QFile::encodeName(prefix).constData(), &st);
        serverFolder = dir.filePath(QStringLiteral("wine-Ab12Cd/server-%1-%2")
                                        .arg(qulonglong(st.st_dev), 0, 16)
                                        .arg(qulonglong(st.st_ino), 0, 16));
        QDir().mkpath(serverFolder);
        lock = serverFolder + QStringLiteral("/lock");
        qputenv("TMPDIR", QFile::encodeName(dir.path()));
    }
    ~ScratchServer() { qputenv("TMPDIR", oldTmpdir); }

    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    bool nameFolder() { return writeFile(namingFile, "wine-Ab12Cd"); }
};

// The probe's answer, or none when it did not answer within two seconds. A probe that hangs is let
// go by opening the FIFO it waits on from the other side.
std::optional<bool> probeWithin2s(const QString& prefix, const QStringList& fifos)
{
    auto answer = std::async(std::launch::async, [prefix] { return winereg::wineServerRunning(prefix); });
    if (answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready)
        return answer.get();
    for (const QString& fifo : fifos) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    answer.wait();
    return std::nullopt;
}

} // namespace

class TestWineServerProbe : public QObject
{
    Q_OBJECT
private slots:
    void heldLockTellsARunningServer()
    {
        ScratchServer server;
        QVERIFY(server.nameFolder());
        QVERIFY(ScratchServer::writeFile(server.lock, {}));
        QCOMPARE(probeWithin2s(server.prefix, {}), std::optional<bool>(false));
        LockHolder holder(server.lock);
        QVERIFY(holder.pid > 0);
        QCOMPARE(probeWithin2s(server.prefix, {}), std::optional<bool>(true));
    }

    // Files at those names that Wine did not make are not Wine's: no server, and no hang.
    void whatIsNotWinesIsPassedBy_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("a FIFO named wineserver") << "naming FIFO";
        QTest::newRow("a FIFO at the lock's path") << "lock FIFO";
        QTest::newRow("a folder at the lock's path") << "lock folder";
        QTest::newRow("a link at the lock's path to a held lock") << "lock link";
    }
    void whatIsNotWinesIsPassedBy()
    {
        QFETCH(QString, what);
        ScratchServer server;
        QStringList fifos;
        std::unique_ptr<LockHolder> holder;
        if (what == "naming FIFO") {
            QCOMPARE(::mkfifo(QFile::encodeName(server.namingFile).constData(), 0600), 0);
            fifos << server.namingFile;
        } else {
            QVERIFY(server.nameFolder());
        }
        if (what == "lock FIFO") {
            QCOMPARE(::mkfifo(QFile::encodeName(server.lock).constData(), 0600), 0);
            fifos << server.lock;
        } else if (what == "lock folder") {
            QVERIFY(QDir().mkpath(server.lock));
        } else if (what == "lock link") {
            const QString elsewhere = server.dir.filePath(QStringLiteral("held"));
            QVERIFY(ScratchServer::writeFile(elsewhere, {}));
            holder = std::make_unique<LockHolder>(elsewhere);
            QVERIFY(holder->pid > 0);
            QVERIFY(QFile::link(elsewhere, server.lock));
        }
        QCOMPARE(probeWithin2s(server.prefix, fifos), std::optional<bool>(false));
    }
};

QTEST_GUILESS_MAIN(TestWineServerProbe)
#include "test_wine_server_probe.moc"
