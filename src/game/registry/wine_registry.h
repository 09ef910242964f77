#pragma once

#include "game/registry/registry_backend.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace brindock::winereg
{

class ServerWriter;

// HKEY_CURRENT_USER of a Wine prefix: its user.reg. While no wineserver runs for the prefix the file
// is edited in place of the registry, replaced atomically with its mode kept; while one runs, the
// server holds the registry and would overwrite the file, so changes go through it. A prefix that
// does not exist, or has no user.reg, has no key that could be opened or created: a prefix is never
// made here. A user.reg that cannot be read, or that wineserver would refuse, has no key either; it
// is left as it is, and said once. The file is read once for the keys open at the same time, not
// once for each value.
class WineRegistry : public reg::Backend
{
public:
    WineRegistry(QString prefix, QString wineCommand);
    ~WineRegistry() override;

    std::unique_ptr<reg::OpenKey> openKey(std::u16string_view path) override;

    const QString& prefix() const { return m_prefix; }
    QString userRegPath() const;
    // Changes still on their way through a running wineserver.
    bool busy() const;
    bool waitUntilDone(int timeoutMs);
    ServerWriter& serverWriter() { return *m_writer; }
    // Called once, with a message for the player, when user.reg is first found unusable.
    void setUnusableFileReport(std::function<void(const QString& message)> report);
    // Called once for each of these, with a line for the console: the prefix or its user.reg is not
    // there (yet); user.reg was read-only and was written all the same.
    void setNoticeReport(std::function<void(const QString& line)> report);
    // What stands in the way of the game's settings now; empty when nothing does.
    QString problem() const;

    // For the keys opened here.
    reg::Lookup read(const QStringList& path, const QString& name);
    bool write(const QStringList& path, const QString& name, const reg::Value& value);
    // Why the last write failed, in the system's words.
    const QString& writeFailure() const { return m_writeFailure; }

    // user.reg as last read or written, while a key holds it.
    struct Loaded;

private:
    bool throughServer();
    // The file as it is now: the one held, when the file has not changed since; else read anew.
    // Null when there is no file, or it cannot be used.
    std::shared_ptr<Loaded> load();
    bool store(Loaded& loaded);
    void reportUnusable(const QString& why);
    void notice(bool& told, const QString& line);

    QString m_prefix;
    std::unique_ptr<ServerWriter> m_writer;
    std::weak_ptr<Loaded> m_loaded;
    std::function<void(const QString&)> m_unusableReport;
    std::function<void(const QString&)> m_noticeReport;
    QString m_unusable; // why the file could not be used when it was last read; empty when it could
    bool m_missingTold = false;
    bool m_readOnlyTold = false;
    bool m_unusableReported = false;
    bool m_leftoversRemoved = false;
    QString m_writeFailure;
};

} // namespace brindock::winereg
