#pragma once

#include <QByteArray>
#include <QtEndian>
#include <QtGlobal>

// Big-endian reading and writing over a byte array, for the router and STUN codecs: the network's
// byte order, bounds checked by the caller's length test.
namespace brindock::host::wire
{

inline quint8 u8(const QByteArray& bytes, qsizetype at)
{
    return static_cast<quint8>(bytes[at]);
}

// Byte by byte: a bounds-checking compiler sees each read on its own.
inline quint16 u16(const QByteArray& bytes, qsizetype at)
{
    return quint16(u8(bytes, at) << 8 | u8(bytes, at + 1));
}

inline quint32 u32(const QByteArray& bytes, qsizetype at)
{
    return quint32(u16(bytes, at)) << 16 | u16(bytes, at + 2);
}

inline void putU8(QByteArray& bytes, quint8 value)
{
    bytes.append(static_cast<char>(value));
}

inline void putU16(QByteArray& bytes, quint16 value)
{
    char out[2];
    qToBigEndian(value, out);
    bytes.append(out, 2);
}

inline void putU32(QByteArray& bytes, quint32 value)
{
    char out[4];
    qToBigEndian(value, out);
    bytes.append(out, 4);
}

} // namespace brindock::host::wire
