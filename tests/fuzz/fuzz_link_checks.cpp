// What reaches the link's socket from anywhere: the packet's kind told by its first bytes, and a STUN
// message read as a connectivity check or its answer. A check taken must name our fragments and carry
// a valid integrity and fingerprint; what is read stays within the datagram. The input also goes in
// as a check's fragments and fields, written and read again under the key: it must come back whole.

#include "fuzz_input.h"
#include "host/stun_message.h"
#include "link/check_message.h"
#include "link/packet_kind.h"

using namespace brindock::link;
namespace stun = brindock::host::stun;

namespace
{

const QByteArray kKey(32, 'k');

void checkReceived(const QByteArray& datagram)
{
    const PacketKind kind = packetKind(datagram);
    const auto message = stun::parseMessage(datagram);
    if (!message)
        return;
    FUZZ_REQUIRE(kind == PacketKind::Stun);
    FUZZ_REQUIRE(message->bytes.size() <= datagram.size());
    for (const stun::Attribute& a : message->attributes)
        FUZZ_REQUIRE(a.offset >= stun::kHeaderLength && a.offset + a.length <= message->bytes.size());
    const auto credentials = check::Credentials::shared("host-frag", "joiner-frag", kKey);
    if (check::readRequest(*message, credentials)) {
        FUZZ_REQUIRE(stun::integrityValid(*message, kKey) && stun::fingerprintValid(*message));
        FUZZ_REQUIRE(stun::textValue(*message, stun::attribute::kUsername) ==
                     QByteArray("host-frag:joiner-frag"));
    }
    if (check::readSuccess(*message, kKey))
        FUZZ_REQUIRE(stun::integrityValid(*message, kKey) && stun::fingerprintValid(*message));
}

void checkRoundTrip(FuzzInput& input)
{
    const QByteArray local =
        input.takeBytes(input.takeByte() % (check::kMaxFragmentLength + 1)).replace(':', '_');
    const QByteArray remote =
        input.takeBytes(input.takeByte() % (check::kMaxFragmentLength + 1)).replace(':', '_');
    check::Request request;
    for (auto& b : request.id)
        b = input.takeByte();
    for (int i = 0; i < 4; ++i)
        request.priority = request.priority << 8 | input.takeByte();
    for (int i = 0; i < 8; ++i)
        request.tieBreaker = request.tieBreaker << 8 | input.takeByte();
    const std::uint8_t flags = input.takeByte();
    request.controlling = (flags & 1) != 0;
    request.useCandidate = (flags & 2) != 0;
    const QByteArray bytes = check::encodeRequest(request, check::Credentials::shared(local, remote, kKey));
    FUZZ_REQUIRE(packetKind(bytes) == PacketKind::Stun);
    const auto message = stun::parseMessage(bytes);
    FUZZ_REQUIRE(message.has_value());
    const auto read = check::readRequest(*message, check::Credentials::shared(remote, local, kKey));
    FUZZ_REQUIRE(read.has_value());
    FUZZ_REQUIRE(read->id == request.id && read->priority == request.priority &&
                 read->tieBreaker == request.tieBreaker && read->controlling == request.controlling &&
                 read->useCandidate == request.useCandidate);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    checkReceived(datagram);
    FuzzInput input(data, size);
    checkRoundTrip(input);
    return 0;
}
