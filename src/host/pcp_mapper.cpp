/*
 * Maps and unmaps ports with PCP and keeps what later calls depend on: a nonce for each mapping,
 * shared through PcpNonces, and the external address last named by a successful map(). Both calls
 * build their message with request(), which fetches the nonce, and hand it to send(), which runs
 * one UdpExchange and reports an answer or the reason for none. Exchanges under way are listed in
 * m_inFlight, so that one can end the others. externalAddress() has nothing to tell until a map()
 * has succeeded.
 */
#include "host/pcp_mapper.h"

#include "host/call_later.h"

#include <QRandomGenerator>

namespace brindock::host
{

PcpMapper::PcpMapper(QHostAddress gateway, QHostAddress local, std::shared_ptr<PcpNonces> nonces,
                     QObject* parent)
    : PortMapper(parent), m_gateway(std::move(gateway)), m_local(std::move(local)),
      m_nonces(std::move(nonces))
{
}

pcp::Nonce& PcpMapper::nonceFor(Transport transport, quint16 port)
{
    const auto key = std::make_pair(transport, port);
    auto found = m_nonces->byMapping.find(key);
    // A nonce is drawn only for a key not seen before; UDP and TCP on the same port are two keys.
    // Replacing an entry would cut its mapping off from renewal and deletion.
    if (found == m_nonces->byMapping.end()) {
        pcp::Nonce nonce{};
        for (auto& byte : nonce)
            byte = quint8(QRandomGenerator::system()->bounded(256));
        found = m_nonces->byMapping.emplace(key, nonce).first;
    }
    // The reference stays good while other mappings are added, as inserting into a std::map moves
    // no element.
    return found->second;
}

void PcpMapper::send(const pcp::MapRequest& request, SendDone done)
{
    auto* exchange = new UdpExchange(
        m_gateway, pcp::kServerPort, pcp::encodeMapRequest(request), UdpExchange::routerSchedule(),
        [request](const QByteArray& datagram) {
            const auto answer = pcp::decodeMapAnswer(datagram);
            return answer && pcp::answers(*answer, request);
        },
        [this, done](const UdpExchange::Result& result) {
            // A QPointer turns null once its exchange is deleted; sweeping those out here keeps
            // the list from growing with every renewal.
            std::erase_if(m_inFlight, [](const QPointer<UdpExchange>& e) { return !e; });
            if (result.outcome == UdpExchange::Outcome::NothingListens) {
                // The router refused one request at the port: the others (UDP beside TCP) meet the
                // same, but the router may say so only once a second (ICMP's rate limit).
                const auto others = m_inFlight;
                // Goes over a copy, because end() may bring this callback round again for another
                // exchange, and the erase above would then change m_inFlight in the middle of the
                // loop.
                for (const auto& other : others) {
                    if (other && other != sender())
                        other->end(UdpExchange::Outcome::NothingListens);
                }
            }
            switch (result.outcome) {
            case UdpExchange::Outcome::Answered:
                done(pcp::decodeMapAnswer(result.answer), result.outcome, {});
                return;
            case UdpExchange::Outcome::NoAnswer:
                done(std::nullopt, result.outcome, QStringLiteral("no answer"));
                return;
            case UdpExchange::Outcome::NothingListens:
                done(std::nullopt, result.outcome, QStringLiteral("the router does not listen on UDP 5351"));
                return;
            case UdpExchange::Outcome::Failed:
                done(std::nullopt, result.outcome, result.error);
                return;
            }
        },
        this);
    // Listed before it starts, so that the exchange can be found by the others from its first
    // moment on.
    m_inFlight.emplace_back(exchange);
    exchange->start();
}

pcp::MapRequest PcpMapper::request(Transport transport, quint16 port, quint16 externalPort, quint32 lifetime)
{
    pcp::MapRequest request;
    request.client = m_local;
    // The key is the transport and internal port, so a renewal or delete gets the nonce of the
    // first request even if the router granted another external port.
    request.nonce = nonceFor(transport, port);
    request.transport = transport;
    request.internalPort = port;
    request.suggestedExternalPort = externalPort;
    request.lifetime = lifetime;
    return request;
}

void PcpMapper::map(Transport transport, quint16 port, quint32 lease, MapDone done)
{
    send(request(transport, port, port, lease), [this, port,
                                                 done](const std::optional<pcp::MapAnswer>& answer,
                                                       UdpExchange::Outcome how, const QString& why) {
        MapOutcome outcome;
        // The kind stays at its default, NoAnswer. The two flags tell the cases apart: a closed
        // port means that nothing was mapped, while silence leaves it open; a failed exchange sets
        // neither.
        if (!answer) {
            outcome.detail = why;
            outcome.nothingListens = how == UdpExchange::Outcome::NothingListens;
            outcome.unsure = how == UdpExchange::Outcome::NoAnswer;
            done(outcome);
            return;
        }
        // Tested before the result code, because a version 0 answer counts its codes differently:
        // 5 is an unsupported opcode in NAT-PMP but an unsupported option in PCP.
        if (answer->version != pcp::kVersion) {
            outcome.detail = QStringLiteral("the router speaks NAT-PMP, not PCP");
            done(outcome);
            return;
        }
        if (answer->resultCode != pcp::kSuccess) {
            // Codes 1 and 4 say that the router cannot do this at all and become NoAnswer; another
            // failure, such as 8 for no resources, is Refused.
            const bool spoken = answer->resultCode != pcp::kUnsupportedVersion &&
                                answer->resultCode != pcp::kUnsupportedOpcode;
            outcome.kind = spoken ? MapOutcome::Kind::Refused : MapOutcome::Kind::NoAnswer;
            outcome.detail = pcp::resultText(answer->resultCode);
            done(outcome);
            return;
        }
        // An answer without an IPv4 address leaves the one learned earlier in place, though this
        // outcome reports null.
        if (!answer->externalAddress.isNull())
            m_externalAddress = answer->externalAddress;
        outcome.kind = answer->externalPort == port ? MapOutcome::Kind::Mapped : MapOutcome::Kind::OtherPort;
        outcome.externalPort = answer->externalPort;
        outcome.lifetime = answer->lifetime;
        outcome.externalAddress = answer->externalAddress;
        done(outcome);
    });
}

void PcpMapper::unmap(Transport transport, quint16 port, quint16 externalPort, UnmapDone done)
{
    // Lifetime 0 with the mapping's nonce deletes it (RFC 6887 15).
    send(request(transport, port, externalPort, 0),
         [done](const std::optional<pcp::MapAnswer>& answer, UdpExchange::Outcome, const QString& why) {
             // The answer is tested before it is dereferenced, and the version before the code, so
             // that a NAT-PMP code is not put into PCP's words.
             if (!answer)
                 done({false, why});
             else if (answer->version != pcp::kVersion || answer->resultCode != pcp::kSuccess)
                 done({false, answer->version != pcp::kVersion ? QStringLiteral("the router speaks no PCP")
                                                               : pcp::resultText(answer->resultCode)});
             else
                 done({true, {}});
         });
}

void PcpMapper::externalAddress(AddressDone done)
{
    // The address is already at hand, but the callback must come on a later pass of the loop. The
    // member is read only then, so a map() answer that arrives in between still counts.
    callLater(this, [this, done] {
        done({m_externalAddress,
              m_externalAddress.isNull() ? QStringLiteral("no MAP answer named it") : QString()});
    });
}

} // namespace brindock::host
