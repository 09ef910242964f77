// Every text the Host window shows under its LEDs shows whole: each verdict the session can give, at
// its longest (addresses of fifteen characters), the renewal's failure and the window's own lines, in
// the window's face and in the wider stand-ins, at 96 dpi and (run again with QT_SCALE_FACTOR=1.5) at
// 144 dpi. The window grows to hold a long text and what is below it moves down, never under it. The
// same for the list of joiners linked by the code, in the lines status gives them.
#include "form_fixture.h"
#include "host/host_status_text.h"
#include "host/verdict.h"
#include "link/link_host_session.h"
#include "link/link_session_parts.h"
#include "mainwin/controls/fonts.h"
#include "mainwin/host_window.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace brindock::host;

namespace
{

// Facts that lead to each of the verdict's outcomes, in the order it decides them.
QList<QPair<const char*, VerdictFacts>> everyVerdict()
{
    VerdictFacts mapped;
    mapped.gatewayFound = true;
    mapped.localAddress = QStringLiteral("192.168.100.200");
    mapped.routerAnswered = true;
    mapped.bothMapped = true;
    mapped.routerExternal = QHostAddress(QStringLiteral("203.100.100.100"));
    mapped.stunAnswered = true;
    mapped.publicAddress = QHostAddress(QStringLiteral("203.100.100.100"));

    VerdictFacts noGateway;
    noGateway.gatewayProblem = QStringLiteral("no route to the gateway 192.168.100.254");
    VerdictFacts taken = mapped;
    taken.bothMapped = false;
    taken.portTaken = true;
    taken.holder = QStringLiteral("192.168.100.201");
    VerdictFacts silent = mapped;
    silent.routerAnswered = false;
    silent.bothMapped = false;
    silent.routerExternal.clear();
    VerdictFacts refused = mapped;
    refused.bothMapped = false;
    refused.routerRefusal = QStringLiteral("UPnP: 718 ConflictInMappingEntry");
    VerdictFacts sharedExternal = mapped;
    sharedExternal.routerExternal = QHostAddress(QStringLiteral("100.100.100.100"));
    VerdictFacts noStun = mapped;
    noStun.stunAnswered = false;
    noStun.publicAddress.clear();
    VerdictFacts noStunNoExternal = noStun;
    noStunNoExternal.routerExternal.clear();
    VerdictFacts unknownExternal = mapped;
    unknownExternal.routerExternal.clear();
    VerdictFacts otherExternal = mapped;
    otherExternal.routerExternal = QHostAddress(QStringLiteral("198.100.100.100"));
    return {{"no gateway", noGateway},
            {"port taken", taken},
            {"no router answer", silent},
            {"refused", refused},
            {"router's address shared", sharedExternal},
            {"no STUN answer", noStun},
            {"no STUN answer, no router address", noStunNoExternal},
            {"router did not say its address", unknownExternal},
            {"STUN sees another address", otherExternal},
            {"reachable", mapped}};
}

// A joiner as the session lists it, on the pair of the given kinds, at its longest addresses.
brindock::link::LinkJoiner joiner(brindock::link::Candidate::Kind local, const char* localAddress,
                                  brindock::link::Candidate::Kind remote, const char* remoteAddress,
                                  qint64 seconds)
{
    brindock::link::CandidatePair pair;
    pair.local = {QHostAddress(QLatin1String(localAddress)), 65535, local};
    pair.remote = {QHostAddress(QLatin1String(remoteAddress)), 65535, remote};
    return {brindock::link::pathDescription(pair), pair.relayed(), seconds};
}

using JoinerList = QList<brindock::link::LinkJoiner>;

} // namespace

Q_DECLARE_METATYPE(JoinerList)

class TestHostWindowText : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_form = makeTestForm();
        m_window = std::make_unique<HostWindow>(*m_form, m_form.get());
        m_form->setHostWindow(m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The run at 144 dpi really draws at 150 %.
        const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                                 ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                                 : 1.0;
        QCOMPARE(m_window->devicePixelRatioF(), scale);
        qInfo("%g dpi", 96 * scale);
    }
    void cleanupTestCase()
    {
        m_window.reset();
        m_form.reset();
    }

    void wholeTextShows_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("stretch");
        QTest::addColumn<QString>("text");
        QList<QPair<QString, QString>> texts;
        for (const auto& [name, facts] : everyVerdict())
            texts.append({QLatin1String(name), decideVerdict(facts).text});
        // Reachable, with what the hairpin says of the game, as the window puts them together.
        for (const char* hairpin : {"checked", "not checked from outside"}) {
            HostStatus status;
            status.verdict = Verdict::Reachable;
            status.hairpin = QLatin1String(hairpin);
            texts.append({QStringLiteral("reachable, %1").arg(QLatin1String(hairpin)),
                          decideVerdict(everyVerdict().constLast().second).text + QLatin1Char(' ') +
                              hairpinAdvice(status)});
        }
        texts.append({QStringLiteral("renewal failed"), renewalFailedText(6112)});
        texts.append({QStringLiteral("asking"), QStringLiteral("Asking the router...")});
        texts.append({QStringLiteral("removing"), QStringLiteral("Removing the router's mappings...")});
        // The window's face as chosen here, and the stand-ins at their full width: the windows of
        // both systems measure within these.
        const QFont own = m_window->verdictText->font();
        const QList<std::tuple<QString, QString, int>> faces = {
            {QStringLiteral("window's face"), own.family(), own.stretch()},
            {QStringLiteral("Liberation Sans"), QStringLiteral("Liberation Sans"), 100},
            {QStringLiteral("Comic Neue"), QStringLiteral("Comic Neue"), 100}};
        for (const auto& [faceName, family, stretch] : faces) {
            for (const auto& [textName, text] : texts)
                QTest::addRow("%s, %s", qPrintable(faceName), qPrintable(textName))
                    << family << stretch << text;
        }
    }
    void wholeTextShows()
    {
        QFETCH(QString, family);
        QFETCH(int, stretch);
        QFETCH(QString, text);
        if (!QFontDatabase::families().contains(family))
            QSKIP(qPrintable(family + QStringLiteral(" is not installed here")));
        HostWindow& window = *m_window;
        const QFont before = window.verdictText->font();
        QFont font = before;
        font.setFamily(family);
        font.setStretch(stretch);
        window.verdictText->setFont(font);
        window.showVerdictText(text);
        QApplication::processEvents();

        const QLabel* label = window.verdictText;
        QCOMPARE(label->text(), text);
        const QRect room = label->contentsRect();
        const QRect needed = QFontMetrics(label->font())
                                 .boundingRect(QRect(0, 0, room.width(), 100000),
                                               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
        QVERIFY2(needed.height() <= room.height(),
                 qPrintable(QStringLiteral("needs %1 px, has %2").arg(needed.height()).arg(room.height())));
        QVERIFY2(needed.width() <= room.width(), qPrintable(QString::number(needed.width())));
        // Nothing below it lies under it, and everything stays inside the window, which still fits
        // a screen 768 pixels high at 150 % (512 points, less the title and a task bar).
        for (const QWidget* below :
             {static_cast<QWidget*>(window.joinAddress), static_cast<QWidget*>(window.copyButton),
              static_cast<QWidget*>(window.startButton)})
            QVERIFY(below->geometry().top() > label->geometry().bottom());
        for (const QWidget* child : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            QVERIFY2(window.rect().contains(child->geometry()), qPrintable(child->objectName()));
        QVERIFY2(window.height() <= 440, qPrintable(QString::number(window.height())));
        QCOMPARE(window.minimumSize(), window.size());
        QCOMPARE(window.maximumSize(), window.size());

        window.verdictText->setFont(before);
    }

    void joinersShowWhole_data()
    {
        using Kind = brindock::link::Candidate::Kind;
        QTest::addColumn<JoinerList>("joiners");
        QTest::addColumn<QString>("verdict");
        const auto direct4 =
            joiner(Kind::Host, "192.168.100.200", Kind::ServerReflexive, "203.100.100.100", 59);
        const auto relayed4 =
            joiner(Kind::Relayed, "198.100.100.100", Kind::ServerReflexive, "203.100.100.101", 86399);
        const auto direct6 = joiner(Kind::Host, "2001:db8:1234:5678:9abc:def0:1234:5678", Kind::Host,
                                    "2001:db8:8765:4321:fedc:ba98:7654:3210", 3600);
        // The longest verdict the session gives, so both texts grow at once.
        QString longest;
        for (const auto& [name, facts] : everyVerdict())
            if (const QString text = decideVerdict(facts).text; text.size() > longest.size())
                longest = text;
        const QString shortest = decideVerdict(everyVerdict().constLast().second).text;
        QTest::newRow("none") << JoinerList{} << shortest;
        QTest::newRow("one direct over IPv4") << JoinerList{direct4} << shortest;
        QTest::newRow("one relayed") << JoinerList{relayed4} << shortest;
        QTest::newRow("one direct over IPv6") << JoinerList{direct6} << shortest;
        QTest::newRow("one over IPv6, long verdict") << JoinerList{direct6} << longest;
        QTest::newRow("three") << JoinerList{direct4, relayed4, direct6} << shortest;
        QTest::newRow("five over IPv4")
            << JoinerList{direct4, relayed4, direct4, relayed4, direct4} << shortest;
    }
    void joinersShowWhole()
    {
        QFETCH(JoinerList, joiners);
        QFETCH(QString, verdict);
        HostWindow& window = *m_window;
        QStringList lines;
        for (const brindock::link::LinkJoiner& each : joiners)
            lines << brindock::link::joinerText(each);
        window.showVerdictText(verdict);
        window.showJoiners(lines);
        QApplication::processEvents();

        const QLabel* list = window.joinersText;
        if (joiners.isEmpty())
            QCOMPARE(list->text(), QStringLiteral("Joiners: none yet"));
        for (const brindock::link::LinkJoiner& each : joiners) {
            QVERIFY2(list->text().contains(each.path + QStringLiteral(", for %1 s").arg(each.secondsThere)),
                     qPrintable(list->text()));
        }
        QCOMPARE(list->text().count(QLatin1Char('\n')), joiners.size());
        const QRect room = list->contentsRect();
        const QRect needed = QFontMetrics(list->font())
                                 .boundingRect(QRect(0, 0, room.width(), 100000),
                                               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, list->text());
        QVERIFY2(needed.height() <= room.height(),
                 qPrintable(QStringLiteral("needs %1 px, has %2").arg(needed.height()).arg(room.height())));
        QVERIFY2(needed.width() <= room.width(), qPrintable(QString::number(needed.width())));
        // Between the code's row and the game's hint, under the verdict, all inside the window.
        QVERIFY(list->geometry().top() > window.verdictText->geometry().bottom());
        QVERIFY(list->geometry().top() > window.joinCode->geometry().bottom());
        for (const QWidget* below :
             {static_cast<QWidget*>(window.findChild<QLabel*>(QStringLiteral("Label7"))),
              static_cast<QWidget*>(window.startButton), static_cast<QWidget*>(window.stopButton)})
            QVERIFY(below->geometry().top() > list->geometry().bottom());
        for (const QWidget* child : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            QVERIFY2(window.rect().contains(child->geometry()), qPrintable(child->objectName()));
        qInfo("window %d px high", window.height());
        QVERIFY2(window.height() <= 440, qPrintable(QString::number(window.height())));
        QCOMPARE(window.minimumSize(), window.size());
        QCOMPARE(window.maximumSize(), window.size());
        // The clock for their time runs only while there are joiners.
        const QTimer* clock = window.findChild<QTimer*>(QStringLiteral("joinerClock"));
        QVERIFY(clock);
        QCOMPARE(clock->isActive(), !joiners.isEmpty());
    }

    // Each second the list is read again from the form's: with no link there, it empties, the clock
    // stops and the window is back as laid out.
    void joinersReadAgainEachSecond()
    {
        HostWindow& window = *m_window;
        window.showVerdictText(decideVerdict(everyVerdict().constLast().second).text);
        window.showJoiners(
            {QStringLiteral("direct over IPv4 host 192.0.2.1:5000 -> host 192.0.2.2:6000, for 1 s")});
        const QTimer* clock = window.findChild<QTimer*>(QStringLiteral("joinerClock"));
        QVERIFY(clock->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(window.joinersText->text(), QStringLiteral("Joiners: none yet"), 3000);
        QVERIFY(!clock->isActive());
        QCOMPARE(window.size(), QSize(298, 294));
    }

    // A short text again: the window is back as laid out.
    void shortTextAgainAsLaidOut()
    {
        HostWindow& window = *m_window;
        window.showVerdictText(decideVerdict(everyVerdict().constLast().second).text);
        window.showJoiners({});
        QCOMPARE(window.size(), QSize(298, 294));
        QCOMPARE(window.verdictText->geometry(), QRect(16, 100, 266, 54));
        QCOMPARE(window.joinAddress->geometry(), QRect(88, 158, 138, 21));
        QCOMPARE(window.joinersText->geometry(), QRect(16, 208, 266, 13));
        QCOMPARE(window.stopButton->geometry(), QRect(200, 262, 90, 25));
    }

private:
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<HostWindow> m_window;
};

BRINDOCK_GUI_TEST_MAIN(TestHostWindowText)
#include "test_host_window_text.moc"
