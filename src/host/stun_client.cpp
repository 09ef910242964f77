/*
 * Asks one STUN server for the public address it sees this host under. ask takes the host as a
 * literal address, or looks the name up and goes on in onLookedUp, and both ways meet in
 * askAddress, which hands a Binding request to a UdpExchange and turns its outcome into a Result.
 * The callback, the host, the port and the lookup's id are single members, so one ask has to end
 * before the next begins.
 */
#include "host/stun_client.h"

#include "base/dispatch.h"
#include "host/address_kind.h"
#include "host/call_later.h"
#include "host/stun_codec.h"
#include "host/udp_exchange.h"

#include <QHostInfo>
#include <QRandomGenerator>

using namespace std::chrono_literals;

namespace brindock::host
{

namespace
{

// Bounds the name lookup alone: the exchange that follows has its own limit, 3 s in stunSchedule,
// so an ask may take about 6 s in all.
constexpr auto kLookupLimit = 3s;

} // namespace

StunClient::StunClient(QObject* parent) : QObject(parent) {}

StunClient::~StunClient() = default;

void StunClient::ask(const QString& host, quint16 port, Done done)
{
    m_done = std::move(done);
    if (host.isEmpty()) {
        callLater(this, [this] { m_done({{}, 0, {}, QStringLiteral("no STUN server is set"), {}}); });
        return;
    }
    // A text that doesn't parse as an address leaves this null, and is then taken for a name to
    // look up.
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        callLater(this, [this, literal, port] { askAddress(literal, port); });
        return;
    }
    // QHostInfo looks names up off the loop and calls back on it; a resolver that does not answer
    // must not hold the verdict.
    m_lookupLimit.setSingleShot(true);
    brindock::bind(&m_lookupLimit, &QTimer::timeout, this, [this, host] {
        // A negative id means no lookup is waiting. The timeout and onLookedUp each set it to -1
        // before reporting, so whichever comes first is the one that calls m_done.
        if (m_lookupId < 0)
            return;
        // A late answer is dropped (onLookedUp).
        m_lookupId = -1;
        m_done({{}, 0, host, QStringLiteral("%1 not found: the name lookup took too long").arg(host), {}});
    });
    m_lookupLimit.start(kLookupLimit);
    // The slot gets only the QHostInfo, so the name for its messages and the port to ask are kept
    // here.
    m_host = host;
    m_port = port;
    // The slot by name: a functor's slot object outlives an unanswered lookup (LeakSanitizer).
    m_lookupId = QHostInfo::lookupHost(host, this, SLOT(onLookedUp(QHostInfo)));
}

void StunClient::onLookedUp(const QHostInfo& info)
{
    brindock::dispatch([&] {
        if (m_lookupId < 0 || info.lookupId() != m_lookupId)
            return;
        m_lookupId = -1;
        m_lookupLimit.stop();
        // The first IPv4 address is the one asked; when it doesn't answer, the others aren't
        // tried.
        for (const QHostAddress& address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                askAddress(address, m_port);
                return;
            }
        }
        // A lookup can succeed and still bring us here, with IPv6 addresses alone; errorString
        // would then say nothing of use.
        const QString why = info.error() != QHostInfo::NoError
                                ? info.errorString()
                                : QStringLiteral("the name has no IPv4 address");
        m_done({{}, 0, m_host, QStringLiteral("%1 not found: %2").arg(m_host, why), {}});
    });
}

void StunClient::askAddress(const QHostAddress& server, quint16 port)
{
    stun::TransactionId id{};
    for (auto& byte : id)
        byte = quint8(QRandomGenerator::system()->bounded(256));
    const QString serverText = QStringLiteral("%1:%2").arg(server.toString()).arg(port);
    // As a child of this client the exchange dies with it, so the captured this outlives the
    // callback; otherwise it deletes itself once done.
    auto* exchange = new UdpExchange(
        server, port, stun::encodeBindingRequest(id), UdpExchange::stunSchedule(),
        [id](const QByteArray& datagram) { return stun::decodeBindingAnswer(datagram, id).has_value(); },
        [this, id, serverText](const UdpExchange::Result& result) {
            Result out;
            out.server = serverText;
            if (result.outcome == UdpExchange::Outcome::Answered) {
                // The accept function has already decoded this datagram with the same id, so the
                // optional holds a value.
                const auto answer = stun::decodeBindingAnswer(result.answer, id);
                if (!answer->success)
                    out.unusable = QStringLiteral("it was error %1").arg(answer->errorCode);
                else if (answer->address.isNull())
                    out.unusable = QStringLiteral("it holds no IPv4 address");
                else if (!isHostIpv4Address(answer->address))
                    out.unusable = QStringLiteral("it named %1, an address no host can have")
                                       .arg(answer->address.toString());
                else
                    out = {answer->address, answer->port, serverText, {}, {}};
                // An unusable answer fills both fields: unusable has the bare reason, detail the
                // sentence with the server in it. publicAddress stays null.
                if (!out.unusable.isEmpty())
                    out.detail =
                        QStringLiteral("the answer of %1 was unusable: %2").arg(serverText, out.unusable);
            } else if (result.outcome == UdpExchange::Outcome::NothingListens) {
                out.detail = QStringLiteral("nothing listens on %1").arg(serverText);
            } else if (result.outcome == UdpExchange::Outcome::Failed) {
                out.detail = result.error;
            } else {
                out.detail = QStringLiteral("no answer from %1").arg(serverText);
            }
            m_done(out);
        },
        this);
    exchange->start();
}

} // namespace brindock::host
