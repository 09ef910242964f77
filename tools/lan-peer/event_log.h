#pragma once

#include <QString>
#include <utility>
#include <vector>

// One line per event on stdout, written and flushed at once:
//   event=<name> key=value ... mono-us=<steady clock in microseconds>
// Values hold no blanks: addresses as a.b.c.d:port, bytes as lower-case hex, texts percent-encoded.
namespace lanpeer
{

using Fields = std::vector<std::pair<QString, QString>>;

void emitEvent(const QString& name, const Fields& fields = {});

// A text value as it appears in a line: UTF-8, percent-encoded outside the unreserved characters.
QString textValue(const QString& text);

} // namespace lanpeer
