// The discovery cycle: probing the local game, scanning the remote host, relaying its answers.
#include "base/error.h"
#include "base/ports.h"
#include "base/scan_periods.h"
#include "discovery/counter_step.h"
#include "discovery/datagrams.h"
#include "discovery/game_version.h"
#include "discovery/led_blink.h"
#include "mainwin/lccore.h"

using namespace brindock::discovery;

namespace
{

const QString kLocalGame = QStringLiteral("127.0.0.1");
using brindock::kGamePort;

} // namespace

void TForm1::timer1Timer()
{
    if (!gotversion) {
        bulb1->setBrushColor(blinked(bulb1->brushColor()));
        probecount = stepCounter(probecount);
        // An endpoint that could not be opened was reported when that failed; a report on every
        // tick would bury the player in boxes.
        if (Udp3.isOpen())
            Udp3.Send(buildProbe(probecount), kLocalGame, kGamePort, kProbeLength, 0);
        return;
    }
    // A box of blanks is not empty: it scans, and sends nothing.
    if (!ipbox->text().isEmpty())
        ScanServer();
}

void TForm1::ScanServer()
{
    bulb2->setBrushColor(blinked(bulb2->brushColor()));
    scancount = stepCounter(scancount);
    Label15->setText(QLatin1Char('[') + ipbox->text() + QLatin1Char(']'));
    const QByteArray search = buildServerSearch(searchpkt, scancount);
    if (fastticks > 0)
        --fastticks;
    if (fastticks <= 0)
        timer1.setInterval(brindock::kScanPeriodMs);
    // Read again here. A name still being looked up, or a text that is no address yet, sends nothing;
    // a name that cannot be found is reported once.
    // A code goes through the link, once it is up (link_handlers.cpp).
    const QString host = ipbox->text();
    const auto server = serverEndpoint(host, true);
    if (!server)
        return;
    if (!Udp1.isOpen())
        return;
    Udp1.Send(search, server->address.toString(), server->searchPort, kSearchLength, 0);
    if (m_hostAnswers.searchSent(host, HostAnswers::Clock::now()))
        addConsoleLine(noAnswerLine(host, m_hostAnswers.silenceLimit(), capturedVersionText()));
}

void TForm1::Udp3Receive()
{
    // Always Udp3, also when Udp2 raised the event.
    QByteArray received;
    QHostAddress sender;
    Udp3.Receive(received, &sender);
    const auto captured = acceptCapture(received);
    // Only the local game may plant the search: nothing from another address is taken.
    if (!captured || !sameAddress(sender, QHostAddress(QHostAddress::LocalHost)))
        return;
    if (!gotversion)
        searchpkt = *captured;
    gotversion = true;
    Udp3.Stop();
    bulb1->setBrushColor(brindock::NamedColor::clLime);
}

void TForm1::Udp1Recv()
{
    QByteArray received;
    QHostAddress sender;
    quint16 senderPort = 0;
    Udp1.Receive(received, &sender, &senderPort);
    if (!isServerSender(ipbox->text(), sender, senderPort))
        return;
    m_hostAnswers.answerCame(ipbox->text(), HostAnswers::Clock::now());
    // A relay endpoint that could not be opened was reported then; as a failed send would, this
    // skips the read-out.
    if (!Udp2.isOpen())
        return;
    Udp2.Send(received, kLocalGame, kGamePort, 0, -1);
    const auto info = readAnnouncement(received);
    if (!info)
        return;
    gmax->setText(info->maxSlotsText());
    gemp->setText(info->emptySlotsText());
    gname->setText(info->gameName);
}

QString TForm1::capturedVersionText() const
{
    return gotversion ? describeCapturedSearch(searchpkt) : QStringLiteral("not captured yet");
}

QString TForm1::hostAnswersText() const
{
    return m_hostAnswers.text(HostAnswers::Clock::now());
}

void TForm1::Udp2Send()
{
    // To the address the relayed announcement came from. Should the box have changed since, the
    // request waits for the next relay.
    if (linkpending && !openServerLink())
        return;
    linkpending = false;
}
