// The link by code: the joiner's session behind the server IP box when it holds a code, and the
// host's beside host mode.
#include "base/dispatch.h"
#include "base/error.h"
#include "base/escaped_text.h"
#include "base/ports.h"
#include "link/join_code.h"
#include "link/link_host_session.h"
#include "link/link_join_session.h"
#include "mainwin/lccore.h"

using brindock::link::LinkHostSession;
using brindock::link::LinkJoinSession;
using brindock::link::ServerText;

// Turns the server box's text into an address with a search and a stream port, and keeps the two
// link sessions behind it. The joiner's session is made on demand here, when the text is a code,
// and dropped once the text is something else; the host's is made by startLinkHost. The status
// texts read whichever session exists and are empty without one, and endLinkSessions destroys
// both.
std::optional<TForm1::ServerEndpoint> TForm1::serverEndpoint(const QString& text, bool report)
{
    switch (brindock::link::classifyServerText(text)) {
    case ServerText::AddressOrName: {
        if (m_linkJoin)
            m_linkJoin.reset(); // the box holds an address again: the link goes
        const auto address = m_serverAddress.addressFor(text);
        if (!address) {
            if (report)
                if (const auto failure = m_serverAddress.takeFailureReport(text))
                    throw brindock::Error(*failure);
            return std::nullopt;
        }
        return ServerEndpoint{*address, brindock::kGamePort, brindock::kGamePort};
    }
    case ServerText::MistypedCode:
        m_linkJoin.reset();
        // The text is remembered before the throw, so repeated calls with the same mistyped code
        // report it once and then just return nothing; a different mistyped code is reported anew.
        if (report && m_mistypedCodeTold != text) {
            m_mistypedCodeTold = text;
            throw brindock::Error(brindock::link::mistypedCodeText());
        }
        return std::nullopt;
    case ServerText::Code:
        break;
    }
    const brindock::link::JoinCode code = *brindock::link::readJoinCode(text);
    // Codes are compared, not texts, so repeated calls with an equal code keep the running
    // session.
    if (!m_linkJoin || !(m_linkJoin->code() == code)) {
        brindock::link::JoinSettings settings;
        settings.meet = m_options.meet;
        settings.stun = m_options.stun;
        // Assigning alone would build the new session while the old one still lived; the reset
        // ends the old one first.
        m_linkJoin.reset();
        m_linkJoin = std::make_unique<LinkJoinSession>(code, settings);
        using brindock::bind;
        bind(m_linkJoin.get(), &LinkJoinSession::lineAdded, this,
             [this](const QString& line) { addConsoleLine(brindock::escapeControls(line)); });
    }
    // A session still being set up gives no endpoint yet; it stays, so a later call can find it
    // ready.
    if (!m_linkJoin->ready())
        return std::nullopt;
    return ServerEndpoint{LinkJoinSession::localAddress(), m_linkJoin->searchPort(),
                          m_linkJoin->streamPort()};
}

bool TForm1::isServerSender(const QString& text, const QHostAddress& sender, quint16 port)
{
    // Passing false keeps this check from throwing, but the call can still make or drop the
    // joiner's session.
    const auto server = serverEndpoint(text, false);
    if (!server || !brindock::discovery::sameAddress(sender, server->address))
        return false;
    // Through the link the answers come from the session's own loopback endpoint, where other
    // programs of this machine also send from.
    return brindock::link::classifyServerText(text) != ServerText::Code || port == server->searchPort;
}

QString TForm1::linkPathText() const
{
    return m_linkJoin ? m_linkJoin->pathText() : QString();
}

QStringList TForm1::linkJoinersText() const
{
    QStringList lines;
    if (!m_linkHost)
        return lines;
    for (const brindock::link::LinkJoiner& joiner : m_linkHost->joiners())
        lines << brindock::link::joinerText(joiner);
    return lines;
}

QString TForm1::linkRelayText() const
{
    return m_linkHost ? m_linkHost->relayText() : QString();
}

void TForm1::startLinkHost()
{
    brindock::link::LinkHostSettings settings;
    settings.meet = m_options.meet;
    settings.stun = m_options.stun;
    settings.turn = m_options.turn;
    try {
        // m_hostCode must be set before this call, as it is dereferenced unchecked.
        m_linkHost = std::make_unique<LinkHostSession>(*m_hostCode, settings);
    } catch (const brindock::Error& error) {
        // Hosting by the router's port goes on without the link: said, not a box in its way.
        addConsoleLine(QStringLiteral("The link by code cannot start: ") + error.message());
        return;
    }
    using brindock::bind;
    bind(m_linkHost.get(), &LinkHostSession::lineAdded, this,
         [this](const QString& line) { addConsoleLine(brindock::escapeControls(line)); });
    bind(m_linkHost.get(), &LinkHostSession::joinersChanged, this, [this] { emit hostStatusChanged(); });
    bind(m_linkHost.get(), &LinkHostSession::relayChanged, this, [this] { emit hostStatusChanged(); });
}

void TForm1::stopLinkHost()
{
    // The stopped session stays in place, so the joiners and relay texts still read it until it is
    // reset.
    if (m_linkHost)
        m_linkHost->stop();
}

void TForm1::forgetEndedLinkJoin()
{
    // Once it is gone, the next serverEndpoint call with the same code starts a fresh session.
    if (m_linkJoin && m_linkJoin->state() == brindock::link::PathState::None)
        m_linkJoin.reset();
}

void TForm1::endLinkSessions()
{
    m_linkHost.reset();
    m_linkJoin.reset();
}
