// What the router and the STUN server send back: the PCP, NAT-PMP and STUN answers, the SSDP answers,
// the HTTP answers of UPnP, the URLs they name, and the description and SOAP answers that miniupnpc
// reads. Each reader takes only bytes inside its input, at the places its layout names, and what it
// gives back stays within its bounds.

#include "fuzz_input.h"
#include "host/http_message.h"
#include "host/natpmp_codec.h"
#include "host/pcp_codec.h"
#include "host/ssdp.h"
#include "host/stun_codec.h"
#include "host/upnp_soap.h"
#include "host/wire.h"

using namespace brindock::host;

namespace
{

void checkPcp(const QByteArray& datagram)
{
    const auto answer = pcp::decodeMapAnswer(datagram);
    if (!answer)
        return;
    FUZZ_REQUIRE(answer->version == wire::u8(datagram, 0));
    if (answer->version == 0) {
        FUZZ_REQUIRE(datagram.size() >= 8);
        return;
    }
    FUZZ_REQUIRE(datagram.size() >= pcp::kMapLength);
    FUZZ_REQUIRE(answer->resultCode == wire::u8(datagram, 3));
    FUZZ_REQUIRE(answer->lifetime == wire::u32(datagram, 4));
    FUZZ_REQUIRE(answer->externalPort == wire::u16(datagram, 42));
    for (int i = 0; i < 12; ++i)
        FUZZ_REQUIRE(answer->nonce[std::size_t(i)] == wire::u8(datagram, 24 + i));
    // The request that carries the answer's fields is answered by it.
    pcp::MapRequest request;
    request.nonce = answer->nonce;
    request.transport = answer->transport;
    request.internalPort = answer->internalPort;
    FUZZ_REQUIRE(pcp::answers(*answer, request));
    FUZZ_REQUIRE(pcp::encodeMapRequest(request).size() == pcp::kMapLength);
}

void checkNatPmp(const QByteArray& datagram)
{
    if (const auto answer = natpmp::decodeMappingAnswer(datagram)) {
        FUZZ_REQUIRE(datagram.size() >= natpmp::kMappingAnswerLength);
        FUZZ_REQUIRE(answer->externalPort == wire::u16(datagram, 10));
        FUZZ_REQUIRE(answer->lifetime == wire::u32(datagram, 12));
    }
    if (const auto address = natpmp::decodeAddressAnswer(datagram)) {
        FUZZ_REQUIRE(datagram.size() >= natpmp::kAddressAnswerLength);
        FUZZ_REQUIRE(address->externalAddress.toIPv4Address() == wire::u32(datagram, 8));
    }
    for (const Transport transport : {Transport::Udp, Transport::Tcp}) {
        // Only the answer's own opcode: the request's plus 128.
        if (const auto refusal = natpmp::decodeRefusal(datagram, transport))
            FUZZ_REQUIRE(*refusal != 0 && *refusal == wire::u16(datagram, 2) &&
                         wire::u8(datagram, 1) == (transport == Transport::Udp ? 0x81 : 0x82));
    }
}

void checkStun(const QByteArray& datagram)
{
    // The datagram's own transaction id, so that the attributes are read too.
    stun::TransactionId id{};
    for (int i = 0; i < 12 && 8 + i < datagram.size(); ++i)
        id[std::size_t(i)] = wire::u8(datagram, 8 + i);
    const auto answer = stun::decodeBindingAnswer(datagram, id);
    if (!answer)
        return;
    FUZZ_REQUIRE(datagram.size() >= stun::kHeaderLength);
    FUZZ_REQUIRE(wire::u32(datagram, 4) == stun::kMagicCookie);
    FUZZ_REQUIRE(wire::u16(datagram, 2) % 4 == 0 &&
                 stun::kHeaderLength + wire::u16(datagram, 2) <= datagram.size());
    FUZZ_REQUIRE(answer->address.isNull() || answer->address.protocol() == QAbstractSocket::IPv4Protocol);
    FUZZ_REQUIRE(answer->errorCode >= 0 && answer->errorCode <= 799);
}

void checkHttp(const QByteArray& bytes)
{
    for (const bool ended : {false, true}) {
        bool malformed = false;
        const auto response = http::parseResponse(bytes, ended, &malformed);
        if (!response) {
            // Past the limit nothing more is waited for, whatever the framing.
            FUZZ_REQUIRE(bytes.size() <= http::kMaxResponse || malformed);
            continue;
        }
        FUZZ_REQUIRE(!malformed);
        FUZZ_REQUIRE(response->status >= 100 && response->status <= 999);
        FUZZ_REQUIRE(response->body.size() <= bytes.size() && response->body.size() <= http::kMaxResponse);
    }
}

void checkUrl(const QString& text)
{
    const auto url = http::parseUrl(text);
    if (!url)
        return;
    FUZZ_REQUIRE(url->host.protocol() == QAbstractSocket::IPv4Protocol);
    FUZZ_REQUIRE(url->port != 0);
    // What the network names cannot add a line to the request.
    FUZZ_REQUIRE(!url->path.isEmpty());
    for (const QChar c : url->path)
        FUZZ_REQUIRE(c.unicode() > 0x20 && c.unicode() < 0x7f);
    FUZZ_REQUIRE(http::get(*url).count("\r\n") == 5);
}

void checkSsdp(const QByteArray& datagram)
{
    const auto answer = ssdp::parseAnswer(datagram);
    if (!answer)
        return;
    FUZZ_REQUIRE(!answer->location.isEmpty());
    FUZZ_REQUIRE(datagram.contains(answer->location.toLatin1()));
    checkUrl(answer->location);
}

void checkUpnp(const QByteArray& xml)
{
    // miniupnpc's buffers hold at most 127 characters of a value and of a URL.
    if (const auto value = upnp::answerValue(xml, "NewExternalIPAddress"))
        FUZZ_REQUIRE(value->size() < 128);
    if (const auto service =
            upnp::readDescription(xml, QStringLiteral("http://192.168.1.1:5000/rootDesc.xml"))) {
        FUZZ_REQUIRE(!service->serviceType.isEmpty() && service->serviceType.size() < 128);
        checkUrl(service->controlUrl);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    checkPcp(bytes);
    checkNatPmp(bytes);
    checkStun(bytes);
    checkHttp(bytes);
    checkSsdp(bytes);
    checkUrl(QString::fromLatin1(bytes));
    checkUpnp(bytes);
    return 0;
}
