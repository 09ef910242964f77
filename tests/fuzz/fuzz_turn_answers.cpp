// What a TURN relay (or any STUN peer) sends: STUN messages with their attributes, MESSAGE-INTEGRITY
// and FINGERPRINT, the relay's answers and Data indications, and ChannelData frames. Each reader takes
// only bytes inside its input, what it gives back stays within its bounds, and what it read is written
// again by the builder into a message that reads back the same, with both checks holding.

#include "fuzz_input.h"
#include "host/stun_message.h"
#include "host/wire.h"
#include "link/turn_codec.h"

using namespace brindock::host;
using namespace brindock::link;

namespace
{

// An absent endpoint passes: the readers may find no address, but one they do give back must be
// IPv4 or IPv6, never an unset protocol.
bool isAddress(const std::optional<stun::Endpoint>& endpoint)
{
    return !endpoint || endpoint->address.protocol() == QAbstractSocket::IPv4Protocol ||
           endpoint->address.protocol() == QAbstractSocket::IPv6Protocol;
}

// Input that does not parse ends the check at once, since refusing it is a valid outcome. For the
// rest, the parsed bounds are checked first, because the later steps slice the message by those
// offsets and lengths.
void checkMessage(const QByteArray& datagram)
{
    const auto message = stun::parseMessage(datagram);
    if (!message)
        return;
    FUZZ_REQUIRE(datagram.size() >= stun::kHeaderLength);
    FUZZ_REQUIRE(wire::u32(datagram, 4) == stun::kMagicCookie);
    // The length field at offset 2 counts what follows the header: with a 20-byte header and a
    // field of 8, the message is 28 bytes. A longer datagram is accepted, and its tail stays out
    // of the message.
    FUZZ_REQUIRE(message->bytes.size() == stun::kHeaderLength + wire::u16(datagram, 2));
    FUZZ_REQUIRE(message->bytes.size() % 4 == 0 && message->bytes.size() <= datagram.size());
    FUZZ_REQUIRE(int(message->attributes.size()) <= stun::kMaxAttributes);
    for (const stun::Attribute& attribute : message->attributes) {
        // The offset points at the value, so even the first attribute lies past the header and its
        // own 4 bytes of type and length.
        FUZZ_REQUIRE(attribute.offset >= stun::kHeaderLength + 4);
        FUZZ_REQUIRE(attribute.offset + attribute.length <= message->bytes.size());
        // Each reader is tried on every type present, so the address and text readers also meet
        // values of other kinds.
        FUZZ_REQUIRE(isAddress(stun::xorAddress(*message, attribute.type)));
        FUZZ_REQUIRE(isAddress(stun::plainAddress(*message, attribute.type)));
        if (const auto text = stun::textValue(*message, attribute.type))
            FUZZ_REQUIRE(text->size() <= stun::kMaxTextLength);
    }
    if (const auto error = stun::errorCode(*message))
        FUZZ_REQUIRE(error->code >= 300 && error->code <= 699);
    const QByteArray key = "fuzz key";
    // A check can only hold when its attribute was found; a message without one must not count as
    // valid.
    FUZZ_REQUIRE(!stun::integrityValid(*message, key) || message->integrity.has_value());
    FUZZ_REQUIRE(!stun::fingerprintValid(*message) || message->fingerprint.has_value());

    const turn::Answer answer = turn::readAnswer(*message);
    FUZZ_REQUIRE(isAddress(answer.relayed) && isAddress(answer.mapped));
    FUZZ_REQUIRE(!answer.realm || answer.realm->size() <= stun::kMaxTextLength);
    FUZZ_REQUIRE(!answer.nonce || answer.nonce->size() <= stun::kMaxTextLength);
    if (const auto data = turn::readDataIndication(*message))
        FUZZ_REQUIRE(data->data.size() <= message->bytes.size() - stun::kHeaderLength);

    // Written again, with the checks a request of ours carries.
    stun::MessageBuilder builder(message->type, message->id);
    for (const stun::Attribute& attribute : message->attributes)
        builder.add(attribute.type, message->bytes.mid(attribute.offset, attribute.length));
    // The fingerprint goes last because it covers the integrity attribute too.
    builder.addIntegrity(key).addFingerprint();
    const auto again = stun::parseMessage(builder.bytes());
    FUZZ_REQUIRE(again && again->type == message->type && again->id == message->id);
    // Equal counts also require that the parser keeps the two added checks out of the attribute
    // list.
    FUZZ_REQUIRE(again->attributes.size() == message->attributes.size());
    for (std::size_t i = 0; i < again->attributes.size(); ++i) {
        const stun::Attribute& a = again->attributes[i];
        const stun::Attribute& b = message->attributes[i];
        FUZZ_REQUIRE(a.type == b.type && a.length == b.length);
        // Values are compared through each message's own offsets, as the positions need not match.
        FUZZ_REQUIRE(again->bytes.mid(a.offset, a.length) == message->bytes.mid(b.offset, b.length));
    }
    FUZZ_REQUIRE(stun::integrityValid(*again, key) && stun::fingerprintValid(*again));
}

void checkChannelData(const QByteArray& datagram)
{
    const auto frame = turn::decodeChannelData(datagram);
    if (!frame)
        return;
    FUZZ_REQUIRE(turn::isChannelData(datagram));
    FUZZ_REQUIRE(frame->channel >= turn::kFirstChannel && frame->channel <= turn::kLastChannel);
    // Not an equality: bytes may follow the frame's data.
    FUZZ_REQUIRE(turn::kChannelDataHeader + frame->data.size() <= datagram.size());
    const auto again = turn::decodeChannelData(turn::encodeChannelData(frame->channel, frame->data));
    FUZZ_REQUIRE(again && again->channel == frame->channel && again->data == frame->data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Wraps the input without copying it, so the array is valid only during this call and a read
    // past its end leaves the fuzzer's own buffer.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    checkMessage(bytes);
    checkChannelData(bytes);
    return 0;
}
