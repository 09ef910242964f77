#pragma once

#include "game/registry_backend.h"

#include <QString>
#include <QStringList>

namespace brindock::winereg
{

class ServerWriter;

// HKEY_CURRENT_USER of a Wine prefix: its user.reg. While no wineserver runs for the prefix the file
// is edited in place of the registry, replaced atomically with its mode kept; while one runs, the
// server holds the registry and would overwrite the file, so changes go through it. A prefix that
// does not exist, or has no user.reg, has no key that could be opened or created: a prefix is never
// made here.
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

    // For the keys opened here.
    reg::Lookup read(const QStringList& path, const QString& name);
    bool write(const QStringList& path, const QString& name, const reg::Value& value);

private:
    bool throughServer();

    QString m_prefix;
    std::unique_ptr<ServerWriter> m_writer;
};

// Replaces the file with `bytes` atomically (a new file in the same folder, then a rename), keeping
// its mode and owner; a symbolic link is followed and its target replaced.
bool replaceFileAtomically(const QString& path, const QByteArray& bytes);

} // namespace brindock::winereg
