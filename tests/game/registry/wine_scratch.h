#pragma once

// One scratch Wine prefix for a whole test program (making one takes seconds and hundreds of MB).
// Every wine call has its input and output on files: Wine's helper processes keep the output of the
// call that started them, so a pipe would not end.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

class WineScratch
{
public:
    static QString wine() { return QStandardPaths::findExecutable(QStringLiteral("wine")); }
    static QString wineserver() { return QStandardPaths::findExecutable(QStringLiteral("wineserver")); }

    ~WineScratch()
    {
        if (m_dir)
            runTool(wineserver(), {QStringLiteral("-k")}, 30000);
    }

    // Makes the prefix (the first wine call does) and waits until its server has saved and gone.
    bool create(QString* why)
    {
        if (wine().isEmpty() || wineserver().isEmpty()) {
            *why = QStringLiteral("wine is not installed (scripts/setup.sh installs wine and wine64)");
            return false;
        }
        QString base = qEnvironmentVariable("BRINDOCK_BUILD_DIR");
        base = base.isEmpty() ? QDir::tempPath() : base + QStringLiteral("/tests");
        QDir().mkpath(base);
        m_dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/wine-XXXXXX"));
        if (!m_dir->isValid()) {
            *why = QStringLiteral("no scratch folder");
            return false;
        }
        if (run({QStringLiteral("reg"), QStringLiteral("query"), QStringLiteral("HKCU\\Software")}, nullptr,
                180000) != 0 ||
            !waitServerGone() || !QFile::exists(prefix() + QStringLiteral("/user.reg"))) {
            *why = QStringLiteral("wine could not make a prefix: ") + QString::fromUtf8(m_lastErr);
            return false;
        }
        return true;
    }

    QString prefix() const { return m_dir->filePath(QStringLiteral("pfx")); }
    QString userReg() const { return prefix() + QStringLiteral("/user.reg"); }

    int run(const QStringList& args, QByteArray* out = nullptr, int timeoutMs = 60000)
    {
        return runTool(wine(), args, timeoutMs, out);
    }
    bool startServer()
    {
        // A persistent server, then one client to start Wine's services, so later calls are quick.
        return runTool(wineserver(), {QStringLiteral("-p")}, 30000) == 0 &&
               run({QStringLiteral("reg"), QStringLiteral("query"), QStringLiteral("HKCU\\Environment")}) ==
                   0;
    }
    bool stopServer()
    {
        return runTool(wineserver(), {QStringLiteral("-k")}, 30000) >= 0 && waitServerGone();
    }
    bool waitServerGone() { return runTool(wineserver(), {QStringLiteral("-w")}, 60000) == 0; }

    // `wine reg query KEY /v NAME`: {type, data} as reg prints them.
    QStringList query(const QString& key, const QString& name)
    {
        QByteArray out;
        if (run({QStringLiteral("reg"), QStringLiteral("query"), key, QStringLiteral("/v"), name}, &out) != 0)
            return {};
        for (const QString& line :
             QString::fromLatin1(out).split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
            const QStringList parts = line.trimmed().split(QStringLiteral("    "));
            if (parts.size() >= 2 && parts[0].compare(name, Qt::CaseInsensitive) == 0)
                return {parts[1], parts.size() > 2 ? parts.mid(2).join(QStringLiteral("    ")) : QString()};
        }
        return {};
    }
    // `wine reg export KEY`: the key as a .reg text, exact for every character.
    QString exportKey(const QString& key)
    {
        const QString file = m_dir->filePath(QStringLiteral("export.reg"));
        QFile::remove(file);
        if (run({QStringLiteral("reg"), QStringLiteral("export"), key, QStringLiteral("export.reg"),
                 QStringLiteral("/y")}) != 0)
            return {};
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = f.readAll().mid(2); // UTF-16LE after its byte order mark
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    }
    // Imports a .reg text through wine (written as UTF-16, so every character arrives).
    int importText(const QString& text)
    {
        QFile f(m_dir->filePath(QStringLiteral("import.reg")));
        if (!f.open(QIODevice::WriteOnly))
            return -1;
        f.write("\xff\xfe", 2);
        f.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        f.close();
        return run({QStringLiteral("reg"), QStringLiteral("import"), QStringLiteral("import.reg")});
    }

    QString lastError() const { return QString::fromUtf8(m_lastErr); }

private:
    int runTool(const QString& program, const QStringList& args, int timeoutMs, QByteArray* out = nullptr)
    {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WINEPREFIX"), prefix());
        env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_dir->path());
        const QString outFile = m_dir->filePath(QStringLiteral("out.txt"));
        const QString errFile = m_dir->filePath(QStringLiteral("err.txt"));
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(outFile);
        p.setStandardErrorFile(errFile);
        p.start(program, args);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        QFile o(outFile), e(errFile);
        if (out && o.open(QIODevice::ReadOnly))
            *out = o.readAll();
        if (e.open(QIODevice::ReadOnly))
            m_lastErr = e.readAll();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_lastErr;
};
