/*
 * Carries registry changes to a running wineserver by running wine's reg import on a temporary
 * file, one process at a time. A change starts in the waiting batch, moves to the running one when
 * startNext() finds nothing under way, and, if the import succeeds and it sets a value, ends among
 * the handed-over ones. finished() closes each run, whether it failed early or ended in wine, and
 * starts the next. All of it is driven by the event loop, so without a turning loop a started
 * batch never completes.
 */
#include "game/registry/wine_server_writer.h"

#include "game/registry/wine_process.h"
#include "game/registry/wine_reg_text.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTimer>

namespace brindock::winereg
{

namespace
{

bool sameKey(const QStringList& a, const QStringList& b)
{
    return a.size() == b.size() && comparePaths(a, b) == 0;
}

// A change without a name matches nothing here, not even another one without a name; add()
// compares those by key alone.
bool sameValue(const QStringList& pathA, const std::optional<QString>& a, const QStringList& pathB,
               const std::optional<QString>& b)
{
    return a && b && compareNames(*a, *b) == 0 && sameKey(pathA, pathB);
}

// A value line of a .reg import file. Strings go as raw bytes (hex(1)), which carries every
// character, control characters included, exactly.
QString importLine(const QString& name, const reg::Value& value)
{
    QString line(QLatin1Char('"'));
    for (const QChar c : name) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            line += QLatin1Char('\\');
        line += c;
    }
    line += QStringLiteral("\"=");
    if (value.type == reg::kDword && value.data.size() == 4) {
        // The lowest byte comes first: 01 02 00 00 gives 0x201, written as dword:00000201. The top
        // byte is made unsigned before its shift, since 0x80 or more would reach an int's sign
        // bit.
        const uint number =
            value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) | (uint(value.data[3]) << 24);
        return line + QStringLiteral("dword:%1").arg(number, 8, 16, QLatin1Char('0'));
    }
    // A kDword value whose data is not four bytes long comes here too, so its odd length survives.
    // The type is written in hexadecimal, and bytes 41 00 of type 1 become hex(1):41,00.
    line += QStringLiteral("hex(%1):").arg(value.type, 0, 16);
    QStringList bytes;
    for (const auto b : value.data)
        bytes << QStringLiteral("%1").arg(uint(b), 2, 16, QLatin1Char('0'));
    return line + bytes.join(QLatin1Char(','));
}

} // namespace

ServerWriter::ServerWriter(QString prefix, QString wineCommand, QObject* parent)
    : QObject(parent), m_prefix(std::move(prefix)), m_wine(std::move(wineCommand))
{
}

ServerWriter::~ServerWriter()
{
    // The process is a child object, deleted only by the QObject base after this class's members
    // are gone; its signals must not reach finished() by then.
    if (m_process)
        m_process->disconnect(this);
}

void ServerWriter::createKey(const QStringList& path)
{
    add(Change{path, std::nullopt, {}});
}

void ServerWriter::setValue(const QStringList& path, const QString& name, const reg::Value& value)
{
    add(Change{path, name, value});
}

void ServerWriter::add(Change change)
{
    bool merged = false;
    // Only the waiting batch is merged into, as the running one is already written out. With 1 and
    // then 2 set for one name during a run, the next import carries just 2, in the place of 1.
    for (auto& waiting : m_waiting) {
        if (sameValue(waiting.path, waiting.name, change.path, change.name)) {
            waiting.value = change.value;
            merged = true;
            break;
        }
        if (!waiting.name && !change.name && sameKey(waiting.path, change.path)) {
            merged = true;
            break;
        }
    }
    if (!merged)
        m_waiting.append(std::move(change));
    startNext();
}

std::optional<reg::Value> ServerWriter::handedOver(const QStringList& path, const QString& name) const
{
    // Searched from newest to oldest: with 5 handed over, 6 running and 7 waiting, the answer is
    // 7.
    for (const auto* list : {&m_waiting, &m_running, &m_handedOver}) {
        for (const auto& c : *list) {
            if (sameValue(c.path, c.name, path, name))
                return c.value;
        }
    }
    return std::nullopt;
}

bool ServerWriter::busy() const
{
    return m_underWay || !m_waiting.isEmpty();
}

void ServerWriter::forgetHandedOver()
{
    m_handedOver.clear();
}

QByteArray ServerWriter::importFile(const QList<Change>& batch) const
{
    QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n");
    for (const auto& c : batch) {
        text += QStringLiteral("\r\n[HKEY_CURRENT_USER\\") + c.path.join(QLatin1Char('\\')) +
                QStringLiteral("]\r\n");
        if (c.name)
            text += importLine(*c.name, c.value) + QStringLiteral("\r\n");
    }
    // The mark FF FE announces little-endian UTF-16. The units are copied as they lie in memory,
    // two bytes each, which relies on a little-endian host.
    QByteArray bytes("\xff\xfe", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

void ServerWriter::startNext()
{
    if (m_underWay || m_waiting.isEmpty())
        return;
    // Set before the checks below, because finished() ignores a call while nothing is under way.
    m_underWay = true;
    ++m_runs;
    m_running = std::exchange(m_waiting, {});

    // wine would make a whole new prefix where there is none: never ask it to.
    if (!QFileInfo(m_prefix + QStringLiteral("/user.reg")).isFile()) {
        // Reported from the event loop, not from here: the caller of setValue() returns before
        // failed() is emitted, and finished() and startNext() do not call each other ever deeper.
        QTimer::singleShot(
            0, this, [this] { finished(false, QStringLiteral("the Wine prefix has no user.reg any more")); });
        return;
    }
    m_dir = std::make_unique<QTemporaryDir>();
    QFile file(m_dir->filePath(QStringLiteral("changes.reg")));
    if (!m_dir->isValid() || !file.open(QIODevice::WriteOnly) || file.write(importFile(m_running)) < 0 ||
        !file.flush()) {
        // The reason is copied into the lambda, as the file is gone when it runs.
        QTimer::singleShot(0, this, [this, why = file.errorString()] {
            finished(false, QStringLiteral("cannot write the changes for Wine (%1)").arg(why));
        });
        return;
    }
    file.close();

    m_process = new QProcess(this);
    // wine reg says nothing worth keeping.
    QProcessEnvironment quiet;
    quiet.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    setUpWineProcess(*m_process, m_prefix, quiet);
    // The file is named relative to the working folder, so no Windows path has to be made up for it.
    m_process->setWorkingDirectory(m_dir->path());
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit)
            finished(false, QStringLiteral("\"%1 reg import\" crashed").arg(m_wine));
        else
            finished(code == 0,
                     QStringLiteral("\"%1 reg import\" ended with exit code %2").arg(m_wine).arg(code));
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finished(false, QStringLiteral("the Wine command \"%1\" could not be started (%2)")
                                .arg(m_wine, m_process->errorString()));
    });
    m_process->start(m_wine,
                     {QStringLiteral("reg"), QStringLiteral("import"), QStringLiteral("changes.reg")});
}

void ServerWriter::finished(bool ok, const QString& why)
{
    // A run may report its end more than once; only the first report counts.
    if (!m_underWay)
        return;
    m_underWay = false;
    if (m_process) {
        m_process->disconnect(this);
        // Deleted later because this may run inside one of the process's own signals.
        m_process->deleteLater();
        m_process = nullptr;
    }
    m_dir.reset();
    // Emptied before any signal goes out, so a slot of failed() that adds a change can start a new
    // run at once.
    const QList<Change> batch = std::exchange(m_running, {});
    if (ok) {
        for (const auto& c : batch) {
            if (!c.name)
                continue;
            // One entry is kept for each name, the latest. A failed batch leaves no entry, so
            // reads no longer find its values here.
            m_handedOver.removeIf(
                [&](const Change& old) { return sameValue(old.path, old.name, c.path, c.name); });
            m_handedOver.append(c);
        }
    } else {
        QStringList names;
        for (const auto& c : batch) {
            if (c.name)
                names << *c.name;
        }
        emit failed(names, why);
    }
    startNext();
    // Emitted only when no further batch was started, so done() means that everything is through.
    if (!busy())
        emit done();
}

bool ServerWriter::waitUntilDone(int timeoutMs)
{
    // While idle no done() would come, and the loop would run for the whole timeout.
    if (!busy())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &ServerWriter::done, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents); // the program is ending: no more clicks or keys
    return !busy();
}

} // namespace brindock::winereg
