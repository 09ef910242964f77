// Every event of the main window's components reaches its handler through the one dispatcher.
#include "base/dispatch.h"
#include "mainwin/lccore.h"

void TForm1::bindEvents()
{
    using brindock::bind;
    bind(&timer1, &brindock::ScanTimer::OnTimer, this, [this] { timer1Timer(); });
    bind(&Udp1, &TUdp::OnReceive, this, [this] { Udp1Recv(); });
    bind(&Udp2, &TUdp::OnReceive, this, [this] { Udp3Receive(); });
    bind(&Udp2, &TUdp::OnSend, this, [this] { Udp2Send(); });
    bind(&Udp3, &TUdp::OnReceive, this, [this] { Udp3Receive(); });
    bind(&Daemon1, &TDaemon::OnAccept, this, [this] { Daemon1Accept(); });
    bind(&Tcp1, &TTcp::OnState, this, [this] { Tcp1State(); });
    bind(&Tcp1, &TTcp::OnError, this,
         [this](int number, const QString& description) { Tcp1Error(number, description); });
    bind(&Tcp1, &TTcp::OnReceive, this, [this] { Tcp1Receive(); });
    bind(&Tcp2, &TTcp::OnState, this, [this] { Tcp2State(); });
    bind(&Tcp2, &TTcp::OnError, this,
         [this](int number, const QString& description) { Tcp2Error(number, description); });
    bind(&Tcp2, &TTcp::OnReceive, this, [this] { Tcp2Receive(); });
    bind(ipbox, &QLineEdit::textChanged, this, [this] { ipboxChange(); });
    bind(wc3name, &QLineEdit::textChanged, this, [this] { wc3nameChange(); });
    bind(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    bind(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    bind(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    bind(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    bind(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    bind(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    bind(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
    bind(Image1, &brindock::ClickablePicture::OnClick, this, [this] { Image1Click(); });
    bind(&m_hostStopBound, &QTimer::timeout, this, [this] { hostStopOverdue(); });
    bind(&m_gamePortRetry, &QTimer::timeout, this, [this] { retryGamePort(); });
}
