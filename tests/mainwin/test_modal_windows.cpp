// Help and About are modal, and the bridge goes on working while one is open: the timer's probes
// still reach the local game and its answer is still captured.
#include "base/ports.h"
#include "form_fixture.h"
#include "form_inspector.h"
#include "mainwin/abtUnit.h"
#include "mainwin/hlpunit.h"

#include <QNetworkDatagram>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

using I = TForm1Inspector;

// Both tests call the main form's own button handlers, which return only once the dialog has
// closed. Whatever has to happen while it is up is therefore set up beforehand, in timers and
// signal handlers that the dialog's own event loop runs.
class TestModalWindows : public QObject
{
    Q_OBJECT
private slots:
    void bridgeWorksWhileShown_data()
    {
        QTest::addColumn<bool>("help");
        QTest::newRow("Help") << true;
        QTest::newRow("About") << false;
    }
    void bridgeWorksWhileShown()
    {
        QFETCH(bool, help);
        auto form = makeTestForm();
        THelpbox helpbox;
        TAboutBox aboutBox;
        form->setDialogs(&helpbox, &aboutBox);
        QDialog* dialog = help ? static_cast<QDialog*>(&helpbox) : &aboutBox;

        // The local game: answers its second probe with its search, while the window is up.
        QUdpSocket game;
        QVERIFY(game.bind(QHostAddress::LocalHost, brindock::kGamePort, QAbstractSocket::DontShareAddress));
        int probesWhileModal = 0;
        bool capturedWhileModal = false;
        connect(&game, &QUdpSocket::readyRead, &game, [&] {
            // Read until empty: readyRead is not emitted again while a datagram waits unread.
            while (game.hasPendingDatagrams()) {
                const QNetworkDatagram probe = game.receiveDatagram();
                // Probes that come before the dialog is modal are read but not counted.
                if (QApplication::activeModalWidget() != dialog)
                    continue;
                // Only the second counted probe is answered; a third makes the count 3 and gets
                // nothing.
                if (++probesWhileModal == 2)
                    game.writeDatagram(QByteArray::fromHex("f72f1000505833571a00000000000000"),
                                       probe.senderAddress(), static_cast<quint16>(probe.senderPort()));
            }
        });
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, dialog, [&] {
            if (QApplication::activeModalWidget() != dialog)
                return;
            // Return closes the dialog, and so lets the button handler go on, only after the
            // answer has been captured.
            if (I::gotversion(*form) && form->bulb1->brushColor() == brindock::NamedColor::clLime) {
                capturedWhileModal = true;
                QTest::keyClick(dialog, Qt::Key_Return);
            }
        });
        watcher.start(20);
        // If this ends the wait, capturedWhileModal is still false and the check below fails.
        QTimer::singleShot(8000, dialog, &QDialog::reject); // never hang the run

        if (help)
            form->Button4Click();
        else
            form->Button6Click();

        QVERIFY(!dialog->isVisible());
        QVERIFY2(probesWhileModal >= 2, qPrintable(QString::number(probesWhileModal)));
        QVERIFY(capturedWhileModal);
        // F7 2F are the first two bytes of the datagram the game sent, so the stored search is its
        // answer.
        QCOMPARE(I::searchpkt(*form)[0], quint8(0xF7));
        QCOMPARE(I::searchpkt(*form)[1], quint8(0x2F));
    }

    void shownAgainEachTime()
    {
        auto form = makeTestForm();
        THelpbox helpbox;
        TAboutBox aboutBox;
        form->setDialogs(&helpbox, &aboutBox);
        // The second round shows the same dialog object again after accept() closed it; wasModal
        // starts false each time.
        for (int round = 0; round < 2; ++round) {
            bool wasModal = false;
            QTimer::singleShot(50, &helpbox, [&] {
                wasModal = QApplication::activeModalWidget() == &helpbox;
                helpbox.accept();
            });
            form->Button4Click();
            QVERIFY(wasModal);
        }
    }
};

BRINDOCK_GUI_TEST_MAIN(TestModalWindows)
#include "test_modal_windows.moc"
