/*
 * Holds one open registry key with its path and passes values between QString callers and the
 * UTF-16 backend. OpenKey() comes first: without a key a read gives an empty string, while a write
 * throws. Both kinds of write end in write(), which builds the error text.
 */
#include "game/registry/registry_access.h"

#include "base/error.h"
#include "game/registry/u16_text.h"

namespace brindock
{

using reg::fromU16;
using reg::toU16;

RegistryAccess::RegistryAccess(reg::Backend& backend) : m_backend(backend) {}

RegistryAccess::~RegistryAccess() = default;

bool RegistryAccess::OpenKey(const QString& key)
{
    QString path = key;
    const bool fromRoot = path.startsWith(QLatin1Char('\\'));
    while (path.startsWith(QLatin1Char('\\')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    // With "Software\A" open, "B" leads to "Software\A\B", an empty name reopens "Software\A", and
    // "\B" starts from the root.
    if (!fromRoot && m_key && !m_path.isEmpty())
        path = path.isEmpty() ? m_path : m_path + QLatin1Char('\\') + path;
    // Reached with "\" alone, or with an empty name while no key is open.
    if (path.isEmpty())
        return false;

    auto opened = m_backend.openKey(toU16(path));
    if (!opened)
        return false;
    // Replaced only after success, so a failed open leaves the earlier key and path in use.
    m_key = std::move(opened);
    m_path = path;
    return true;
}

QString RegistryAccess::ReadString(const QString& name)
{
    if (!m_key)
        return QString();
    const reg::Lookup found = m_key->read(toU16(name));
    switch (found.status) {
    case reg::Lookup::Status::Missing:
        return QString();
    case reg::Lookup::Status::Failed:
        throw Error(QStringLiteral("Failed to get data for '%1'").arg(name));
    case reg::Lookup::Status::Found:
        break;
    }
    const auto text = reg::stringFromValue(found.value);
    if (!text)
        throw Error(QStringLiteral("Invalid data type for '%1'").arg(name));
    return fromU16(*text);
}

void RegistryAccess::WriteInteger(const QString& name, int value)
{
    // The cast keeps the bits: -1 goes in as 0xFFFFFFFF.
    write(name, reg::dwordValue(static_cast<std::uint32_t>(value)));
}

void RegistryAccess::WriteString(const QString& name, const QString& value)
{
    write(name, reg::stringValue(toU16(value)));
}

void RegistryAccess::write(const QString& name, const reg::Value& value)
{
    if (m_key && m_key->write(toU16(name), value))
        return;
    QString message = QStringLiteral("Failed to set data for '%1'").arg(name);
    // Without an open key there is no reason to ask for, and the message ends after the name.
    if (const std::u16string why = m_key ? m_key->writeFailure() : std::u16string(); !why.empty())
        message += QStringLiteral(": ") + fromU16(why);
    throw Error(message);
}

void RegistryAccess::CloseKey()
{
    m_key.reset();
    // With the path gone too, the next relative name counts from the root.
    m_path.clear();
}

} // namespace brindock
