// The discovery datagrams: the capture test takes exactly the 16-byte datagrams, whole; the
// announcement read-out reads only bytes inside the datagram, at the places its rule names; the built
// datagrams carry the counter in its byte and nothing else changed.

#include "discovery/datagrams.h"
#include "fuzz_input.h"

using namespace brindock::discovery;

namespace
{

quint8 byteAt(const QByteArray& data, qsizetype offset)
{
    return static_cast<quint8>(data[offset]);
}

// The name bytes as the rule gives them: from offset 20, at most 30 bytes, up to the first zero.
QByteArray nameBytes(const QByteArray& datagram)
{
    QByteArray name;
    for (qsizetype i = kNameOffset; i < kNameOffset + kNameWindow && i < datagram.size(); ++i) {
        if (datagram[i] == '\0')
            break;
        name += datagram[i];
    }
    return name;
}

void checkCapture(const QByteArray& received)
{
    const auto packet = acceptCapture(received);
    FUZZ_REQUIRE(packet.has_value() == (received.size() == 16));
    if (!packet)
        return;
    for (int i = 0; i < 16; ++i)
        FUZZ_REQUIRE((*packet)[i] == byteAt(received, i));
}

void checkAnnouncement(const QByteArray& announcement)
{
    const qsizetype n = announcement.size();
    const QByteArray expectedName = nameBytes(announcement);
    const QString name = readGameName(announcement);
    FUZZ_REQUIRE(!name.contains(QChar(0)));
    // Each byte shows as at most one UTF-16 unit (a 4-byte sequence as two), so the name can hold
    // nothing from outside its window.
    FUZZ_REQUIRE(name.size() <= expectedName.size());
    if (!name.contains(QChar::ReplacementCharacter))
        FUZZ_REQUIRE(name.toUtf8() == expectedName);
    else
        FUZZ_REQUIRE(name == QString::fromUtf8(expectedName));

    const auto info = readAnnouncement(announcement);
    FUZZ_REQUIRE(info.has_value() == (n >= 51));
    if (!info)
        return;
    FUZZ_REQUIRE(info->maxSlots == byteAt(announcement, n - 22));
    FUZZ_REQUIRE(info->emptySlots == int(byteAt(announcement, n - 10)) - int(byteAt(announcement, n - 14)));
    FUZZ_REQUIRE(info->gameName == name);
    FUZZ_REQUIRE(info->maxSlotsText() == QString::number(byteAt(announcement, n - 22)));
    FUZZ_REQUIRE(info->emptySlotsText().toInt() == info->emptySlots);
}

void checkBuilt(const QByteArray& bytes)
{
    FuzzInput in(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    const int counter = int(quint32(in.takeByte()) | quint32(in.takeByte()) << 8 |
                            quint32(in.takeByte()) << 16 | quint32(in.takeByte()) << 24);
    SearchPacket packet{};
    const QByteArray captured = in.takeBytes(16);
    for (qsizetype i = 0; i < captured.size(); ++i)
        packet[std::size_t(i)] = byteAt(captured, i);

    const QByteArray search = buildServerSearch(packet, counter);
    FUZZ_REQUIRE(search.size() == 16);
    for (int i = 0; i < 16; ++i)
        FUZZ_REQUIRE(byteAt(search, i) == (i == 12 ? quint8(counter) : packet[std::size_t(i)]));

    const QByteArray probe = buildProbe(counter);
    QByteArray expected = QByteArray::fromHex("f7321000000000000100000002000000");
    expected[4] = char(quint8(counter));
    FUZZ_REQUIRE(probe == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The fuzzer's own buffer, not a copy with Qt's spare zero byte, so that a read past its end is
    // caught.
    const QByteArray datagram = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    checkCapture(datagram);
    checkAnnouncement(datagram);
    checkBuilt(datagram);
    return 0;
}
