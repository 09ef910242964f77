#pragma once

// The command input's values as a failed comparison prints them. Found by QCOMPARE through
// argument-dependent lookup.

#include "base/command_line.h"

#include <QByteArray>
#include <QTest>
#include <memory>

namespace brindock
{

inline char* toString(const CommandInput& input)
{
    return input.kind == CommandInput::Kind::TooLong
               ? qstrdup("TooLong")
               : QTest::toString(QStringLiteral("Line \"%1\"").arg(input.line.left(60)));
}

// Each text quoted, with its spaces, tabs and line ends shown as escapes.
inline QByteArray quotedText(const QString& text)
{
    const std::unique_ptr<char[]> pretty(QTest::toPrettyUnicode(text));
    return QByteArray(pretty.get());
}

inline char* toString(const Command& command)
{
    return qstrdup("name " + quotedText(command.name) + ", argument " + quotedText(command.argument));
}

} // namespace brindock
