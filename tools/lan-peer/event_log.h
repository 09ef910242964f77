#pragma once

#include <QString>
#include <vector>

// One line per event on stdout, written and flushed at once:
//   event=<name> key=value ... mono-us=<steady clock in microseconds>
// Values hold no blanks: addresses as a.b.c.d:port, bytes as lower-case hex, texts percent-encoded.
namespace lanpeer
{

// One key=value of a line. Keys, and the few fixed values, are ASCII words written in the code.
struct Field {
    Field(const char* k, const QString& v) : key(QLatin1String(k)), value(v) {}
    Field(const char* k, const char* v) : key(QLatin1String(k)), value(QLatin1String(v)) {}
    QString key;
    QString value;
};
using Fields = std::vector<Field>;

void emitEvent(const QString& name, const Fields& fields = {});

// A text value as it appears in a line: UTF-8, percent-encoded outside the unreserved characters.
QString textValue(const QString& text);

} // namespace lanpeer
