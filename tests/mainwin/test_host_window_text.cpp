// Every text the Host window shows under its LEDs shows whole: each verdict the session can give, at
// its longest (addresses of fifteen characters), the renewal's failure and the window's own lines, in
// the window's face and in the wider stand-ins, at 96 dpi and (run again with QT_SCALE_FACTOR=1.5) at
// 144 dpi. The window grows to hold a long text and what is below it moves down, never under it. The
// list of joiners linked by the code, in the lines status gives them, from none to eleven on their
// longest paths: it grows up to a few lines and scrolls beyond, so the window stays on a small screen
// with the verdict whole above it; no line is cut off at its side, the keyboard reaches each one, and
// read again each second the list keeps its reader's place and the window its size.
#include "form_fixture.h"
#include "host/host_status_text.h"
#include "host/verdict.h"
#include "link/link_host_session.h"
#include "link/link_session_parts.h"
#include "mainwin/controls/fonts.h"
#include "mainwin/host_window.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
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

// Eleven joiners, as many as may be linked at once, on the longest paths of each kind.
JoinerList elevenJoiners()
{
    using Kind = brindock::link::Candidate::Kind;
    const auto direct4 = joiner(Kind::Host, "192.168.100.200", Kind::ServerReflexive, "203.100.100.100", 59);
    const auto relayed4 =
        joiner(Kind::Relayed, "198.100.100.100", Kind::ServerReflexive, "203.100.100.101", 86399);
    const auto direct6 = joiner(Kind::Host, "2001:db8:1234:5678:9abc:def0:1234:5678", Kind::Host,
                                "2001:db8:8765:4321:fedc:ba98:7654:3210", 3600);
    JoinerList list;
    for (int i = 0; i < 11; ++i) {
        list.append(i % 3 == 0 ? direct4 : i % 3 == 1 ? relayed4 : direct6);
        list.last().secondsThere += i;
    }
    return list;
}

QStringList joinerLines(const JoinerList& joiners)
{
    QStringList lines;
    for (const brindock::link::LinkJoiner& each : joiners)
        lines << brindock::link::joinerText(each);
    return lines;
}

// Counts the events of the given types that reach an object.
class EventCount : public QObject
{
public:
    EventCount(QObject* watched, QList<QEvent::Type> types) : m_types(std::move(types))
    {
        watched->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (m_types.contains(event->type()))
            ++count;
        return false;
    }

private:
    QList<QEvent::Type> m_types;
};

} // namespace

Q_DECLARE_METATYPE(JoinerList)

namespace
{

// A word-wrapped label's text fits it whole.
void expectWhole(const QLabel* label)
{
    const QRect room = label->contentsRect();
    const QRect needed = QFontMetrics(label->font())
                             .boundingRect(QRect(0, 0, room.width(), 100000),
                                           Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, label->text());
    QVERIFY2(needed.height() <= room.height(), qPrintable(QStringLiteral("%1 needs %2 px, has %3")
                                                              .arg(label->objectName())
                                                              .arg(needed.height())
                                                              .arg(room.height())));
    QVERIFY2(needed.width() <= room.width(), qPrintable(QString::number(needed.width())));
}

QString longestVerdict()
{
    QString longest;
    for (const auto& [name, facts] : everyVerdict())
        if (const QString text = decideVerdict(facts).text; text.size() > longest.size())
            longest = text;
    return longest;
}

// Tab from the code's row goes to the joiners' list (here, with no code, past its Copy button, which
// is off).
void focusList(HostWindow& window)
{
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(!window.copyCodeButton->isEnabled());
    window.joinCode->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(window.joinCode->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_VERIFY(window.joinersList->hasFocus());
}

// From the list's first line to its last with the keyboard alone, each line the caret comes to is in
// sight, and the caret passes every joiner's line.
void expectEveryLineReachable(HostWindow& window)
{
    QTextEdit* list = window.joinersList;
    focusList(window);
    QTest::keyClick(list, Qt::Key_Home, Qt::ControlModifier);
    QSet<int> visited;
    int before = -1;
    for (int presses = 0; presses < 1000 && list->textCursor().position() != before; ++presses) {
        visited.insert(list->textCursor().blockNumber());
        QVERIFY2(list->viewport()->rect().contains(list->cursorRect()),
                 qPrintable(QStringLiteral("line %1 out of sight").arg(list->textCursor().blockNumber())));
        before = list->textCursor().position();
        QTest::keyClick(list, Qt::Key_Down);
    }
    QCOMPARE(visited.size(), list->document()->blockCount());
    QCOMPARE(list->textCursor().blockNumber(), list->document()->blockCount() - 1);
}

} // namespace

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
        QTest::addColumn<JoinerList>("joiners");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("family");
        // The longest verdict the session gives, so both texts grow at once.
        const QString longest = longestVerdict();
        const QString shortest = decideVerdict(everyVerdict().constLast().second).text;
        const JoinerList all = elevenJoiners();
        const QString own = m_window->joinersList->font().family();
        QTest::newRow("none") << JoinerList{} << shortest << own;
        QTest::newRow("one direct over IPv4") << all.mid(0, 1) << shortest << own;
        QTest::newRow("one relayed") << all.mid(1, 1) << shortest << own;
        QTest::newRow("one direct over IPv6") << all.mid(2, 1) << shortest << own;
        QTest::newRow("one over IPv6, long verdict") << all.mid(2, 1) << longest << own;
        QTest::newRow("three") << all.mid(0, 3) << shortest << own;
        QTest::newRow("six") << all.mid(0, 6) << shortest << own;
        QTest::newRow("six, long verdict") << all.mid(0, 6) << longest << own;
        QTest::newRow("eleven") << all << shortest << own;
        QTest::newRow("eleven, long verdict") << all << longest << own;
        // The wider stand-ins, which the windows of both systems measure within.
        for (const char* family : {"Liberation Sans", "Comic Neue"}) {
            QTest::addRow("one over IPv6, %s", family)
                << all.mid(2, 1) << shortest << QString::fromLatin1(family);
            QTest::addRow("eleven, long verdict, %s", family)
                << all << longest << QString::fromLatin1(family);
        }
    }
    void joinersShowWhole()
    {
        QFETCH(JoinerList, joiners);
        QFETCH(QString, verdict);
        QFETCH(QString, family);
        if (!QFontDatabase::families().contains(family))
            QSKIP(qPrintable(family + QStringLiteral(" is not installed here")));
        HostWindow& window = *m_window;
        const QFont before = window.joinersList->font();
        if (family != before.family()) {
            QFont font = before;
            font.setFamily(family);
            font.setStretch(100);
            window.joinersList->setFont(font);
        }
        const auto restore = qScopeGuard([&] { window.joinersList->setFont(before); });
        const QStringList lines = joinerLines(joiners);
        window.showVerdictText(verdict);
        window.showJoiners(lines);
        QApplication::processEvents();

        // The heading counts them; the list holds each line as status gives it, in its order.
        const QTextEdit* list = window.joinersList;
        QCOMPARE(window.joinersText->text(), joiners.isEmpty()
                                                 ? QStringLiteral("Joiners: none yet")
                                                 : QStringLiteral("Joiners (%1):").arg(joiners.size()));
        QCOMPARE(list->isVisible(), !joiners.isEmpty());
        QCOMPARE(list->toPlainText(), lines.join(QLatin1Char('\n')));
        QCOMPARE(list->document()->blockCount(), std::max<qsizetype>(1, lines.size()));

        // The verdict whole, above the code's row; the heading and the list below it, then the game's
        // hint and the buttons, all inside the window.
        expectWhole(window.verdictText);
        expectWhole(window.joinersText);
        QVERIFY(window.joinCode->geometry().top() > window.verdictText->geometry().bottom());
        QVERIFY(window.joinersText->geometry().top() > window.joinCode->geometry().bottom());
        QVERIFY(window.joinersText->geometry().top() > window.copyCodeButton->geometry().bottom());
        const int listBottom =
            joiners.isEmpty() ? window.joinersText->geometry().bottom() : list->geometry().bottom();
        QVERIFY(joiners.isEmpty() || list->geometry().top() > window.joinersText->geometry().bottom());
        for (const QWidget* below :
             {static_cast<QWidget*>(window.findChild<QLabel*>(QStringLiteral("Label7"))),
              static_cast<QWidget*>(window.startButton), static_cast<QWidget*>(window.stopButton)})
            QVERIFY(below->geometry().top() > listBottom);
        for (const QWidget* child : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            QVERIFY2(window.rect().contains(child->geometry()), qPrintable(child->objectName()));
        // However many there are, the window fits a screen 768 pixels high at 150 % (512 points, less
        // the title and a task bar), and stays of one size.
        qInfo("window %d px high, the list %d", window.height(), list->isVisible() ? list->height() : 0);
        QVERIFY2(window.height() <= 440, qPrintable(QString::number(window.height())));
        QCOMPARE(window.minimumSize(), window.size());
        QCOMPARE(window.maximumSize(), window.size());
        if (!joiners.isEmpty()) {
            // No line is wider than the list shows, so nothing is cut off at its side; what is taller
            // scrolls, and a keyboard reaches every line.
            QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
            QVERIFY2(list->document()->idealWidth() <= list->viewport()->width(),
                     qPrintable(QStringLiteral("%1 > %2")
                                    .arg(list->document()->idealWidth())
                                    .arg(list->viewport()->width())));
            const bool fits = list->document()->size().height() <= list->viewport()->height();
            QCOMPARE(list->verticalScrollBar()->maximum() == 0, fits);
            expectEveryLineReachable(window);
            // The screen reader's view of it: its name, and every line.
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window.joinersList);
            QVERIFY(accessible);
            QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Joiners"));
            QVERIFY(accessible->textInterface());
            const QString read =
                accessible->textInterface()->text(0, accessible->textInterface()->characterCount());
            for (const QString& line : lines)
                QVERIFY2(read.contains(line),
                         qPrintable(QStringLiteral("%1 %2 [%3]")
                                        .arg(accessible->role())
                                        .arg(accessible->textInterface()->characterCount())
                                        .arg(read)));
        }
        // The clock for their time runs only while there are joiners.
        const QTimer* clock = window.findChild<QTimer*>(QStringLiteral("joinerClock"));
        QVERIFY(clock);
        QCOMPARE(clock->isActive(), !joiners.isEmpty());
    }

    // With six joiners the list is as tall as it gets: more scroll in it and the window keeps its size.
    void joinersListBounded()
    {
        HostWindow& window = *m_window;
        window.showVerdictText(longestVerdict());
        const JoinerList all = elevenJoiners();
        window.showJoiners(joinerLines(all.mid(0, 6)));
        const QSize six = window.size();
        QVERIFY(window.joinersList->verticalScrollBar()->maximum() > 0);
        window.showJoiners(joinerLines(all));
        QCOMPARE(window.size(), six);
        window.showJoiners(joinerLines(all.mid(0, 1)));
        QVERIFY(window.size().height() < six.height());
    }

    // Read again each second, the list keeps where its reader is: the line the caret is on, how far it
    // is scrolled, and the window neither moves nor changes size, also when a time gains a digit.
    void joinersReadAgainInPlace()
    {
        HostWindow& window = *m_window;
        window.showVerdictText(decideVerdict(everyVerdict().constLast().second).text);
        JoinerList joiners = elevenJoiners();
        window.showJoiners(joinerLines(joiners));
        QApplication::processEvents();
        QTextEdit* list = window.joinersList;
        focusList(window);
        QTest::keyClick(list, Qt::Key_Home, Qt::ControlModifier);
        while (list->textCursor().blockNumber() < 7)
            QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Right);
        const int scrolled = list->verticalScrollBar()->value();
        QVERIFY(scrolled > 0);
        const QString onLine = list->textCursor().block().text();
        const int column = list->textCursor().positionInBlock();
        const QRect listPlace = list->geometry();
        const QRect windowPlace = window.geometry();
        EventCount changes(&window, {QEvent::Resize, QEvent::Move, QEvent::LayoutRequest});
        EventCount listChanges(list, {QEvent::Resize, QEvent::Move, QEvent::Hide});
        for (int second = 0; second < 3; ++second) {
            for (brindock::link::LinkJoiner& each : joiners)
                each.secondsThere = second == 1 ? 100 : each.secondsThere + 1;
            window.showJoiners(joinerLines(joiners));
            QApplication::processEvents();
            QCOMPARE(list->textCursor().blockNumber(), 7);
            QCOMPARE(list->textCursor().positionInBlock(), column);
            QCOMPARE(list->verticalScrollBar()->value(), scrolled);
            QCOMPARE(list->toPlainText(), joinerLines(joiners).join(QLatin1Char('\n')));
        }
        QVERIFY(list->textCursor().block().text() != onLine);
        QCOMPARE(list->geometry(), listPlace);
        QCOMPARE(window.geometry(), windowPlace);
        QCOMPARE(changes.count, 0);
        QCOMPARE(listChanges.count, 0);
        QVERIFY(list->hasFocus());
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
