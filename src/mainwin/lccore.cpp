#include "mainwin/lccore.h"

#include "base/dispatch.h"
#include "base/ports.h"
#include "game/registry/game_registry.h"
#include "host/host_session.h"
#include "link/link_host_session.h"
#include "link/link_join_session.h"
#include "mainwin/abtUnit.h"
#include "mainwin/error_boxes.h"
#include "mainwin/hlpunit.h"

TForm1::TForm1(brindock::AppOptions options, QWidget* parent)
    : QWidget(parent), Udp1(QHostAddress::AnyIPv4), Udp2(QHostAddress::LocalHost),
      Udp3(QHostAddress::LocalHost), Daemon1(QHostAddress::LocalHost), m_options(std::move(options))
{
    buildLayout();
    bulb1->setHintSource([this] { return QStringLiteral("Local game: ") + capturedVersionText(); });
    bulb2->setHintSource([this] { return QStringLiteral("Answers from the host: ") + hostAnswersText(); });
    Tcp1.setFlowPartner(&Tcp2);
    Tcp2.setFlowPartner(&Tcp1);
    m_hostStopBound.setSingleShot(true);
    m_gamePortRetry.setInterval(1000);
    bindEvents();
    brindock::setErrorBoxOwner(this);
    // The last step of the window's creation.
    brindock::dispatch([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    brindock::setErrorBoxOwner(nullptr); // a report from here on outlives the window
    brindock::dispatch([this] { FormDestroy(); });
}

void TForm1::setDialogs(THelpbox* helpbox, TAboutBox* aboutBox)
{
    m_helpbox = helpbox;
    m_aboutBox = aboutBox;
}

void TForm1::addConsoleLine(const QString& line)
{
    cons->appendPlainText(line);
    emit consoleLineAdded(line);
}

// Start-up and Reset open the same endpoints on the same ports.
void TForm1::openEndpoints()
{
    m_hostingHold.Close(); // the port is Udp1's again
    Udp1.Open(brindock::kSearchPort, 0);
    // The port a second copy of the program fails on first: the copy that got it is the one that
    // runs the bridge, and the only one that puts the game's port setting back at its end.
    m_holdsBridgePorts = true;
    Udp2.Open(brindock::kRelayPort, 0);
    Udp3.Open(brindock::kProbePort, 0);
    Daemon1.Listen(brindock::kGamePort, 0, 1);
}

void TForm1::FormCreate()
{
    kbtotal = 0.0;
    stepGamePath();
    stepPlayerName();
    startJoining();
}

// The port setting, the endpoints and the discovery state as at start: at start, and again when host
// mode ends.
void TForm1::startJoining()
{
    stepNetPortStart();
    openEndpoints();
    restartDiscovery();
}

void TForm1::restartDiscovery()
{
    scancount = 0;
    probecount = 0;
    linkpending = true;
    gotversion = false;
}

void TForm1::Button1Click()
{
    cons->clear();
    if (hosting()) {
        // The joining side stays off; the router is asked again. The code stays: joiners have it.
        if (m_hostMode == HostMode::On) {
            tellHostCode();
            m_hostSession->start();
        }
        return;
    }
    Udp1.Close();
    Udp2.Close();
    Udp3.Close();
    Tcp1.Close();
    Tcp2.Close();
    Daemon1.Close();
    forgetEndedLinkJoin();
    linkup = false;
    gname->clear();
    gmax->clear();
    gemp->clear();
    openEndpoints();
    scancount = 0;
    linkpending = true;
}

void TForm1::Button2Click()
{
    stopWaitingForGamePort();
    Udp1.Close();
    Tcp1.Close();
    Tcp2.Close();
    Daemon1.Close();
    if (hosting()) {
        // The mappings go first; the end comes once they are gone (or the wait is over).
        m_exitAfterHosting = true;
        hostModeOff();
        return;
    }
    emit exitRequested();
}

void TForm1::Button3Click()
{
    cons->clear();
}

void TForm1::Button4Click()
{
    if (m_helpbox)
        m_helpbox->exec();
}

void TForm1::Button6Click()
{
    if (m_aboutBox)
        m_aboutBox->exec();
}

void TForm1::ipboxChange()
{
    scancount = 0;
    const QString text = ipbox->text();
    if (text.size() < 2)
        return;
    qsizetype first = 0;
    qsizetype end = text.size();
    while (first < end && text[first] == QLatin1Char(' '))
        ++first;
    while (end > first && text[end - 1] == QLatin1Char(' '))
        --end;
    if (first == 0 && end == text.size())
        return;
    // Runs this handler again at once; it then finds nothing to trim.
    ipbox->setText(text.mid(first, end - first));
}
