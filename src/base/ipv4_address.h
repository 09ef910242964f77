#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

namespace brindock
{

// The address in its plain IPv4 form, also when it comes as an IPv4-mapped IPv6 address
// (::ffff:a.b.c.d, as a dual-stack socket reports its peers); none when it has no IPv4 form.
std::optional<QHostAddress> ipv4Form(const QHostAddress& address);

// The address as text: dotted IPv4 where it has an IPv4 form, else as Qt writes it.
QString dottedAddress(const QHostAddress& address);

} // namespace brindock
