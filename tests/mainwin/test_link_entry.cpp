// The server IP box with a code: the link's way (its session made for the code, read in any case,
// `path` told), nothing sent to an address; a mistyped code told once, as a name that cannot be
// found is; an address or a name afterwards goes the way it goes today, and the link is gone.
#include "base/ports.h"
#include "form_fixture.h"
#include "link/join_code.h"
#include "link/link_join_session.h"

#include <QTest>
#include <QUdpSocket>

namespace
{

// No meeting point answers here (nothing listens on the port), and no STUN server is asked.
brindock::AppOptions linkOptions()
{
    brindock::AppOptions options = testOptions();
    options.meet = {QStringLiteral("127.0.0.1"), 9};
    options.stun = {};
    return options;
}

} // namespace

class TestLinkEntry : public QObject
{
    Q_OBJECT
private slots:
    void aCodeGoesTheLinksWay()
    {
        auto form = makeTestForm(linkOptions());
        const brindock::link::JoinCode code = brindock::link::makeJoinCode();
        form->ipbox->setText(code.text().toLower());
        brindock::dispatch([&] { form->ScanServer(); });
        const brindock::link::LinkJoinSession* session = form->linkJoinSession();
        QVERIFY(session);
        QCOMPARE(session->code(), code);
        QVERIFY2(form->linkPathText().startsWith(QLatin1String("searching: ")),
                 qPrintable(form->linkPathText()));
        // The meeting point cannot be reached: said, and the path says why.
        QTRY_VERIFY_WITH_TIMEOUT(
            form->linkPathText().contains(QLatin1String("meeting point cannot be reached")), 5000);
        QVERIFY(form->cons->toPlainText().contains(QLatin1String("The meeting point 127.0.0.1:9")));
        // The same code again keeps its session; no box.
        brindock::dispatch([&] { form->ScanServer(); });
        QCOMPARE(form->linkJoinSession(), session);
        QVERIFY(openErrorBoxes().isEmpty());

        // An address: the link goes, the search goes to the address as it always did.
        QUdpSocket remote;
        QVERIFY(remote.bind(QHostAddress(QStringLiteral("127.0.0.2")), brindock::kGamePort));
        form->ipbox->setText(QStringLiteral("127.0.0.2"));
        brindock::dispatch([&] { form->ScanServer(); });
        QVERIFY(!form->linkJoinSession());
        QVERIFY(form->linkPathText().isEmpty());
        QTRY_VERIFY(remote.hasPendingDatagrams());
    }

    void aMistypedCodeIsToldOnce()
    {
        auto form = makeTestForm(linkOptions());
        QString text = brindock::link::makeJoinCode().text();
        // Another symbol in place of the first: the check symbols no longer hold.
        text[0] = text[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        QCOMPARE(brindock::link::classifyServerText(text), brindock::link::ServerText::MistypedCode);
        form->ipbox->setText(text);
        for (int scan = 0; scan < 3; ++scan)
            brindock::dispatch([&] { form->ScanServer(); });
        const QList<QMessageBox*> boxes = openErrorBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first()->text(), brindock::link::mistypedCodeText());
        QVERIFY(!form->linkJoinSession());
        closeErrorBoxes();
    }
};

BRINDOCK_GUI_TEST_MAIN(TestLinkEntry)
#include "test_link_entry.moc"
