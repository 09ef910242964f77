#pragma once

#include "game/registry/registry_backend.h"

#include <QString>
#include <memory>

namespace brindock
{

// The registry access object of the game-settings steps: rooted at HKEY_CURRENT_USER, it opens one
// key at a time and reads and writes its values. Errors are thrown as brindock::Error with the texts
// the player sees. Freeing the object closes its key.
class RegistryAccess
{
public:
    explicit RegistryAccess(reg::Backend& backend);
    ~RegistryAccess();
    RegistryAccess(const RegistryAccess&) = delete;
    RegistryAccess& operator=(const RegistryAccess&) = delete;

    // Opens the key, creating it and its missing parents first. A leading backslash takes the path
    // from the root; without one it is taken from the open key. False, without an error, when the
    // key can be neither opened nor created.
    bool OpenKey(const QString& key);
    // "" for a missing or empty value; the text up to the first zero character for REG_SZ and
    // REG_EXPAND_SZ (not expanded); an error for any other type that holds data.
    QString ReadString(const QString& name);
    void WriteInteger(const QString& name, int value);
    void WriteString(const QString& name, const QString& value);
    void CloseKey();

private:
    void write(const QString& name, const reg::Value& value);

    reg::Backend& m_backend;
    std::unique_ptr<reg::OpenKey> m_key;
    QString m_path;
};

} // namespace brindock
