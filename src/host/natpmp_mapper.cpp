/*
 * Asks the gateway for mappings, deletions and its external address over NAT-PMP, with one
 * UdpExchange for each request. map() and unmap() go through sendMapping, which boils the end of
 * an exchange down to an answer, a refusal code or a reason, and their callbacks turn that into an
 * outcome. Each exchange is given two functions: one picks the datagrams that belong to the
 * request, the other takes the result. The mapper remembers only the gateway, not what was mapped.
 */
#include "host/natpmp_mapper.h"

#include "host/udp_exchange.h"

namespace brindock::host
{

namespace
{

QString silence(const UdpExchange::Result& result)
{
    // Callers rule out Answered before they ask for words, so its case only completes the switch.
    switch (result.outcome) {
    case UdpExchange::Outcome::NothingListens:
        return QStringLiteral("the router does not listen on UDP 5351");
    case UdpExchange::Outcome::Failed:
        return result.error;
    case UdpExchange::Outcome::Answered:
    case UdpExchange::Outcome::NoAnswer:
        break;
    }
    return QStringLiteral("no answer");
}

} // namespace

NatPmpMapper::NatPmpMapper(QHostAddress gateway, QObject* parent)
    : PortMapper(parent), m_gateway(std::move(gateway))
{
}

// done(answer, refusal code, why, given up): the mapping answer; or a refusal's result code in a bare
// header; or neither and why, given up when the request went out and no answer came in time.
void NatPmpMapper::sendMapping(const natpmp::MappingRequest& request, SendDone done)
{
    auto* exchange = new UdpExchange(
        m_gateway, natpmp::kServerPort, natpmp::encodeMappingRequest(request), UdpExchange::routerSchedule(),
        [request](const QByteArray& datagram) {
            // A full answer must match the transport and internal port, since requests for UDP and
            // TCP may be under way together. A datagram that does not decode as one counts only if
            // it is a refusal for this transport; that header carries no port to compare.
            const auto answer = natpmp::decodeMappingAnswer(datagram);
            return (answer && natpmp::answers(*answer, request)) ||
                   (!answer && natpmp::decodeRefusal(datagram, request.transport).has_value());
        },
        [done, request](const UdpExchange::Result& result) {
            if (result.outcome != UdpExchange::Outcome::Answered) {
                // With no answer, kSuccess here means "no refusal code": the receivers tell
                // silence from a refusal by that pair.
                done(std::nullopt, natpmp::kSuccess, silence(result),
                     result.outcome == UdpExchange::Outcome::NoAnswer);
                return;
            }
            // The exchange hands over bytes, so they are decoded again; when this gives nothing,
            // the filter has already made sure that decodeRefusal finds a code.
            const auto answer = natpmp::decodeMappingAnswer(result.answer);
            done(answer,
                 answer ? answer->resultCode
                        : natpmp::decodeRefusal(result.answer, request.transport).value_or(0),
                 {}, false);
        },
        this);
    exchange->start();
}

void NatPmpMapper::map(Transport transport, quint16 port, quint32 lease, MapDone done)
{
    sendMapping(
        {transport, port, port, lease}, [port, done](const std::optional<natpmp::MappingAnswer>& answer,
                                                     quint16 code, const QString& why, bool givenUp) {
            MapOutcome outcome;
            // The order of these tests matters: a bare refusal has a code but no answer, so
            // silence and refusals must both be dealt with before answer is dereferenced.
            if (!answer && code == natpmp::kSuccess) {
                outcome.detail = why;
                outcome.unsure = givenUp;
            } else if (code != natpmp::kSuccess) {
                // Codes 1 and 5 mean that the router does not speak this, which counts as
                // NoAnswer; code 2, for one, is a decision about the mapping and counts as
                // Refused.
                const bool spoken = code != natpmp::kUnsupportedVersion && code != natpmp::kUnsupportedOpcode;
                outcome.kind = spoken ? MapOutcome::Kind::Refused : MapOutcome::Kind::NoAnswer;
                outcome.detail = natpmp::resultText(code);
            } else if (answer->lifetime == 0) {
                // What answers a deletion (RFC 6886 3.4): nothing is mapped for it.
                outcome.kind = MapOutcome::Kind::Refused;
                outcome.detail = QStringLiteral("the router granted no lease (lifetime 0 s)");
            } else {
                // Asked for 4000 and granted 4001, this is OtherPort: the mapping exists all the
                // same, so its port and lifetime are passed on.
                outcome.kind =
                    answer->externalPort == port ? MapOutcome::Kind::Mapped : MapOutcome::Kind::OtherPort;
                outcome.externalPort = answer->externalPort;
                outcome.lifetime = answer->lifetime;
            }
            done(outcome);
        });
}

// The external port goes unused, as the request names the mapping by transport and internal port
// alone.
void NatPmpMapper::unmap(Transport transport, quint16 port, quint16, UnmapDone done)
{
    // RFC 6886 3.4: lifetime 0 and suggested external port 0 remove the mapping of this internal port.
    sendMapping({transport, port, 0, 0}, [done](const std::optional<natpmp::MappingAnswer>& answer,
                                                quint16 code, const QString& why, bool) {
        // The code comes first, because a bare refusal has no answer either and its why is empty.
        if (code != natpmp::kSuccess)
            done({false, natpmp::resultText(code)});
        else if (!answer)
            done({false, why});
        else
            done({true, {}});
    });
}

void NatPmpMapper::externalAddress(AddressDone done)
{
    auto* exchange = new UdpExchange(
        m_gateway, natpmp::kServerPort, natpmp::encodeAddressRequest(), UdpExchange::routerSchedule(),
        [](const QByteArray& datagram) { return natpmp::decodeAddressAnswer(datagram).has_value(); },
        [done](const UdpExchange::Result& result) {
            if (result.outcome != UdpExchange::Outcome::Answered) {
                done({{}, silence(result)});
                return;
            }
            // Only datagrams that decode pass the filter above, so the optional holds a value; its
            // result code may still be a failure.
            const auto answer = natpmp::decodeAddressAnswer(result.answer);
            if (answer->resultCode != natpmp::kSuccess)
                done({{}, natpmp::resultText(answer->resultCode)});
            else
                done({answer->externalAddress, {}});
        },
        this);
    exchange->start();
}

} // namespace brindock::host
