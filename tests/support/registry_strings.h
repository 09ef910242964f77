#pragma once

// Registry values as a failed comparison prints them: the type by name, the bytes, and for a string
// type its text ("REG_SZ \"C:\\W3\" (8 bytes: 43 00 ...)"). Found by QCOMPARE through
// argument-dependent lookup; the value code itself stays free of Qt.

#include "game/registry/registry_value.h"

#include <QByteArray>
#include <QString>
#include <QTest>
#include <optional>

namespace brindock::reg
{

inline QString typeName(std::uint32_t type)
{
    switch (type) {
    case kNone:
        return QStringLiteral("REG_NONE");
    case kString:
        return QStringLiteral("REG_SZ");
    case kExpandString:
        return QStringLiteral("REG_EXPAND_SZ");
    case kBinary:
        return QStringLiteral("REG_BINARY");
    case kDword:
        return QStringLiteral("REG_DWORD");
    case kMultiString:
        return QStringLiteral("REG_MULTI_SZ");
    }
    return QStringLiteral("type %1").arg(type);
}

inline QString describe(const Value& value)
{
    const QByteArray bytes(reinterpret_cast<const char*>(value.data.data()), qsizetype(value.data.size()));
    QString text = typeName(value.type);
    if (const auto string = stringFromValue(value); string && value.type != kNone)
        text += QStringLiteral(" \"%1\"").arg(QString::fromStdU16String(*string));
    return text +
           QStringLiteral(" (%1 bytes: %2)").arg(bytes.size()).arg(QString::fromLatin1(bytes.toHex(' ')));
}

inline char* toString(const Value& value)
{
    return qstrdup(describe(value).toUtf8().constData());
}

inline char* toString(const std::optional<Value>& value)
{
    return value ? toString(*value) : qstrdup("no value");
}

inline const char* statusName(Lookup::Status status)
{
    switch (status) {
    case Lookup::Status::Missing:
        return "Missing";
    case Lookup::Status::Found:
        return "Found";
    case Lookup::Status::Failed:
        return "Failed";
    }
    return "unknown status";
}

inline char* toString(const Lookup& lookup)
{
    return qstrdup(QStringLiteral("%1 %2")
                       .arg(QString::fromLatin1(statusName(lookup.status)), describe(lookup.value))
                       .toUtf8()
                       .constData());
}

} // namespace brindock::reg
