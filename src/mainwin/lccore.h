#pragma once

#include "base/app_options.h"
#include "base/scan_periods.h"
#include "discovery/host_answers.h"
#include "discovery/server_address.h"
#include "link/join_code.h"
#include "mainwin/controls/clickable_picture.h"
#include "mainwin/controls/counter_edit.h"
#include "mainwin/controls/led.h"
#include "mainwin/controls/qt_color.h"
#include "mainwin/controls/scan_timer.h"
#include "proxy/held_bytes.h"
#include "sockets/tdaemon.h"
#include "sockets/ttcp.h"
#include "sockets/tudp.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>

class THelpbox;
class TAboutBox;
class HostWindow;
namespace brindock
{
class GameRegistry;
}
namespace brindock::host
{
class HostSession;
} // namespace brindock::host
namespace brindock::link
{
class LinkHostSession;
class LinkJoinSession;
} // namespace brindock::link
namespace brindock::reg
{
class Backend;
}

// The main window. It owns every component of the bridge and runs all of it: each behaviour is one
// of its event handlers, and its private fields are the bridge state they share. The handlers of
// each subsystem are defined in that subsystem's folder.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    // The console keeps this many of its last lines.
    static constexpr int kConsoleLines = 5000;

    explicit TForm1(brindock::AppOptions options, QWidget* parent = nullptr);
    ~TForm1() override;

    const brindock::AppOptions& options() const { return m_options; }
    // The Help and About windows that Button4 and Button6 show (created once, hidden).
    void setDialogs(THelpbox* helpbox, TAboutBox* aboutBox);

    // The registry the game reads (src/game), made from options() on first use, and the store it
    // belongs to.
    brindock::reg::Backend& gameRegistry();
    brindock::GameRegistry& gameRegistryStore();

    // Appends one line at the end of the console.
    void addConsoleLine(const QString& line);

    // Why a game may not show: the local game's version as captured, the remote host's answers and
    // the server link's last error, as status prints them and the LEDs' hints show them.
    QString capturedVersionText() const;
    QString hostAnswersText() const;
    QString serverLinkErrorText() const;
    // Whether the game's settings can be read and written, for status (src/game).
    QString gameSettingsText() const;

    // Components (their look is in form1_layout.cpp).
    QLineEdit* ipbox = nullptr;
    QLineEdit* wc3name = nullptr;
    QLineEdit* wc3path = nullptr;
    QLineEdit* gname = nullptr;
    QLineEdit* gemp = nullptr;
    QLineEdit* gmax = nullptr;
    brindock::CounterEdit* kbm = nullptr;
    QPlainTextEdit* cons = nullptr;
    brindock::Led* bulb1 = nullptr;
    brindock::Led* bulb2 = nullptr;
    brindock::Led* bulb3 = nullptr;
    brindock::Led* bulb4 = nullptr;
    QLabel* Label15 = nullptr;
    brindock::ClickablePicture* Image1 = nullptr;
    QPushButton* Button1 = nullptr; // Reset
    QPushButton* Button2 = nullptr; // Exit
    QPushButton* Button3 = nullptr; // Clear
    QPushButton* Button4 = nullptr; // Help
    QPushButton* Button5 = nullptr; // Find
    QPushButton* Button6 = nullptr; // About
    QPushButton* Button7 = nullptr; // Host
    brindock::ScanTimer timer1{brindock::kProbePeriodMs, true};
    TUdp Udp1;       // search endpoint, port 6110, every local address (the remote host answers there)
    TUdp Udp2;       // relay endpoint, port 6113, loopback
    TUdp Udp3;       // probe endpoint, port 6111, loopback
    TDaemon Daemon1; // listener for the local game, TCP 6112, loopback
    TTcp Tcp1;       // the local link
    TTcp Tcp2;       // the server link

    // Start and end.
    void FormCreate();
    void FormDestroy();
    // Window commands.
    void Button1Click(); // Reset
    void Button2Click(); // Exit
    void Button3Click(); // Clear
    void Button4Click(); // Help
    void Button6Click(); // About
    void ipboxChange();
    // Game settings and launch.
    void stepGamePath();
    void stepPlayerName();
    void stepNetPortStart();
    void wc3nameChange();
    void Image1Click();
    void Button5Click();
    // Start game in another window (the Host window, over the main one): with no game file found,
    // Find opens over that window instead of the message, whose path box it would hide.
    void startGameFrom(QWidget* owner);
    // Discovery.
    void timer1Timer();
    void ScanServer();
    void Udp3Receive();
    void Udp1Recv();
    void Udp2Send();
    // Proxy.
    void Daemon1Accept();
    void Tcp1State();
    void Tcp2State();
    void Tcp1Receive();
    void Tcp2Receive();
    void Tcp1Error(int Number, const QString& Description);
    void Tcp2Error(int Number, const QString& Description);
    // Host mode (src/mainwin/handlers/host_handlers.cpp). While hosting, the joining side is off: its
    // endpoints closed, the timer stopped, the game's port setting 6112, so that the host's game hosts
    // there.
    void Button7Click(); // Host: host mode on, and its window shown (when there is a window)
    void hostModeOn();   // the joining side off, the session started
    void hostModeOff();  // every mapping removed, then the joining side started again
    void hostLineAdded(const QString& line);
    void hostStatusChange();
    void hostSessionStopped();
    void hostStopOverdue();
    bool hosting() const { return m_hostMode != HostMode::Off; }
    bool hostStopping() const { return m_hostMode == HostMode::Stopping; }
    // The session while hosting (and while it removes its mappings), else null.
    const brindock::host::HostSession* hostSession() const { return m_hostSession.get(); }
    // The code joiners type while hosting: new each time host mode starts, whatever the router's
    // verdict; empty while not hosting.
    QString hostCode() const { return m_hostCode ? m_hostCode->text() : QString(); }
    // The link by code (src/mainwin/handlers/link_handlers.cpp): the joiner's session while the server
    // IP box holds a code, the host's while hosting; else null.
    const brindock::link::LinkJoinSession* linkJoinSession() const { return m_linkJoin.get(); }
    const brindock::link::LinkHostSession* linkHostSession() const { return m_linkHost.get(); }
    // The link's state for status: "path: searching|direct|relayed|none ...", or empty when the box
    // holds no code; and the joiners linked to the host, one line each.
    QString linkPathText() const;
    QStringList linkJoinersText() const;
    // Where the host's relay stands (see LinkHostSession::relayText()); empty without one.
    QString linkRelayText() const;
    // The Host window that Button7 shows (created once by the program, hidden), if any.
    void setHostWindow(HostWindow* window) { m_hostWindow = window; }
    // Host mode has ended while another program (the host's game) still holds TCP 6112: the listener
    // is tried again every second until it has the port.
    bool waitingForGamePort() const { return m_gamePortRetry.isActive(); }

signals:
    void consoleLineAdded(const QString& line);
    // Host mode went on or off, or began to stop; and the host's status changed.
    void hostModeChanged();
    void hostStatusChanged();
    // The wait for TCP 6112 after host mode began or ended.
    void gamePortWaitChanged();
    // Exit asks the program to end once the current event has been handled.
    void exitRequested();

private:
    friend struct TForm1Inspector;

    void buildLayout();
    void openEndpoints();
    void startJoining();
    // The discovery state as at start: no scans or probes counted, a link to open, no version yet.
    void restartDiscovery();
    void bindEvents();
    void sendHeldToServer();
    // Makes the server link to the address the server IP box names, once that is known: whether it
    // did (proxy).
    bool openServerLink();
    bool findGameFile(QWidget* owner);
    void stepNetPortHosting();
    // Whether the bridge's first port can be had now: taken, it is another copy's.
    static bool bridgePortFree();
    void closeJoiningSide();
    void startJoiningSide();
    void waitForGamePort();
    void retryGamePort();
    void stopWaitingForGamePort();
    void endHostModeNow();
    void tellHostCode();
    // The link's handlers (link_handlers.cpp).
    // Where the server IP box's host is reached: an address's own at the game's port, or for a code
    // the joiner's session's loopback endpoints once its link is up. Nothing while it is not known;
    // a name not looked up yet starts its lookup; a mistyped code or a failed lookup is thrown once.
    struct ServerEndpoint {
        QHostAddress address;
        quint16 searchPort = 0;
        quint16 streamPort = 0;
    };
    std::optional<ServerEndpoint> serverEndpoint(const QString& text, bool report);
    bool isServerSender(const QString& text, const QHostAddress& sender, quint16 port);
    void startLinkHost();
    void stopLinkHost();
    void endLinkSessions();
    // Reset after a link by code has ended (its path lost, no host): the next scan joins afresh.
    void forgetEndedLinkJoin();

    // Bridge state.
    qint32 probecount = 0;
    qint32 scancount = 0;
    qint32 fastticks = 0;
    bool linkpending = false;
    bool linkup = false;
    bool gotversion = false;
    std::array<quint8, 16> searchpkt{};
    double kbtotal = 0.0;
    // Whether this copy of the program took the bridge's ports, at start or at a Reset (mainwin).
    bool m_holdsBridgePorts = false;

    brindock::AppOptions m_options;
    std::unique_ptr<brindock::GameRegistry> m_gameRegistry;
    THelpbox* m_helpbox = nullptr;
    TAboutBox* m_aboutBox = nullptr;
    // The remote host's address as the server IP box names it (discovery).
    brindock::discovery::ServerAddress m_serverAddress;
    // The host's answers, for status and the no-answer console line (discovery).
    brindock::discovery::HostAnswers m_hostAnswers;
    // The server link's last error and when it came (proxy).
    struct LinkError {
        QString text;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<LinkError> m_serverLinkError;
    // What the local game sent before the server link was up (proxy).
    brindock::proxy::HeldBytes m_heldForServer;
    // Host mode (host): off, on, or removing its mappings before the joining side (or the end)
    // comes; the program ends once they are gone when Exit came while hosting.
    enum class HostMode { Off, On, Stopping };
    HostMode m_hostMode = HostMode::Off;
    bool m_exitAfterHosting = false;
    // While hosting, the bridge's first port (UDP 6110, Udp1's while joining) stays this copy's: a
    // copy started meanwhile finds it taken, as it would while joining, and so leaves the game's
    // port setting alone and does not host.
    TUdp m_hostingHold{QHostAddress::AnyIPv4};
    // Host came while the mappings go: host mode comes again once they are gone, unless join came
    // after it (the last of the two wins).
    bool m_hostAfterStop = false;
    std::unique_ptr<brindock::host::HostSession> m_hostSession;
    std::optional<brindock::link::JoinCode> m_hostCode;
    std::unique_ptr<brindock::link::LinkHostSession> m_linkHost;
    std::unique_ptr<brindock::link::LinkJoinSession> m_linkJoin;
    QString m_mistypedCodeTold; // the box's text whose mistyped code was told
    HostWindow* m_hostWindow = nullptr;
    // How long the end waits for the session to remove its mappings before it ends anyway.
    QTimer m_hostStopBound;
    // Tries the listener again while the host's game still holds its port after host mode.
    QTimer m_gamePortRetry;
};
