// The players' texts: the README tells the host's and the joiners' steps in one place, the Windows
// zip's README.txt tells joining and hosting and where the full README is, and the README's links
// inside itself lead to headings it has.
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace
{

QString sourceText(const QString& relative)
{
    QFile file(qEnvironmentVariable("BRINDOCK_SOURCE_DIR") + QLatin1Char('/') + relative);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The text from a heading line up to the next heading of the same level or higher.
QString section(const QString& text, const QString& heading)
{
    const qsizetype start = text.indexOf(QLatin1Char('\n') + heading + QLatin1Char('\n'));
    if (start < 0)
        return {};
    const QString level = heading.section(QLatin1Char(' '), 0, 0);
    const QRegularExpression next(QStringLiteral("\n#{1,%1} ").arg(level.size()));
    const qsizetype end = text.indexOf(next, start + 1);
    return text.mid(start + 1, end < 0 ? -1 : end - start - 1);
}

// The text under a heading of README.txt (a line underlined with hyphens), up to the next one.
QString textSection(const QString& text, const QString& heading)
{
    const qsizetype from = text.indexOf(QLatin1Char('\n') + heading + QLatin1Char('\n'));
    if (from < 0)
        return {};
    const QRegularExpression underlined(QStringLiteral("\n[^\n]+\n-{3,}\n"));
    const QRegularExpressionMatch next = underlined.match(text, from + heading.size() + 2);
    return text.mid(from + 1, next.hasMatch() ? next.capturedStart() - from - 1 : -1);
}

// A heading's anchor as GitHub makes it: lower case, punctuation dropped, spaces as hyphens.
QString anchorOf(QString heading)
{
    heading = heading.toLower();
    heading.remove(QRegularExpression(QStringLiteral("[^a-z0-9 _-]")));
    return heading.replace(QLatin1Char(' '), QLatin1Char('-'));
}

} // namespace

class TestReadme : public QObject
{
    Q_OBJECT
private slots:
    void readmeTellsTheHostAndTheJoinersInOnePlace()
    {
        const QString readme = sourceText(QStringLiteral("README.md"));
        QVERIFY(!readme.isEmpty());
        const QString together =
            section(readme, QStringLiteral("## Playing together: what the host does, what each joiner does"));
        QVERIFY2(!together.isEmpty(), "no section with the host's and the joiners' steps");
        QCOMPARE(readme.count(QStringLiteral("\n## Playing together")), 1);
        for (const char* part :
             {"**The host**", "**Host**", "**Start game**", "**Joiners type**", "**Copy**", "**Each joiner**",
              "**before** the game", "**Server IP**", "**the same game and the same patch**",
              "if you have forwarded UDP and TCP 6112 to this machine", "**Stop hosting**"})
            QVERIFY2(together.contains(QLatin1String(part)), part);
        // The joiners' steps come after the host's.
        QVERIFY(together.indexOf(QLatin1String("**Each joiner**")) >
                together.indexOf(QLatin1String("**The host**")));
    }

    void readmeLinksLeadToItsHeadings()
    {
        const QString readme = sourceText(QStringLiteral("README.md"));
        QSet<QString> anchors;
        const QRegularExpression heading(QStringLiteral("^#+ (.+)$"), QRegularExpression::MultilineOption);
        for (auto match = heading.globalMatch(readme); match.hasNext();)
            anchors.insert(anchorOf(match.next().captured(1)));
        const QRegularExpression link(QStringLiteral("\\]\\(#([^)]+)\\)"));
        int links = 0;
        for (auto match = link.globalMatch(readme); match.hasNext(); ++links) {
            const QString target = match.next().captured(1);
            QVERIFY2(anchors.contains(target), qPrintable(target));
        }
        QVERIFY(links > 0);
    }

    // The zip's README.txt: both ways to play, where the full README is, and lines that Notepad shows
    // whole.
    void windowsReadmeTellsHostingToo()
    {
        const QString text = sourceText(QStringLiteral("packaging/windows/README.txt"));
        QVERIFY(!text.isEmpty());
        const QString joining = textSection(text, QStringLiteral("Joining a game"));
        const QString hosting = textSection(text, QStringLiteral("Hosting a game"));
        for (const char* part : {"Start Brindock before the game", "\"Server IP\"", "\"Local Area Network\""})
            QVERIFY2(joining.contains(QLatin1String(part)), part);
        for (const char* part :
             {"\"Host\"", "\"Start game\"", "\"Joiners type\"", "\"Copy\"", "\"Stop hosting\"",
              "UDP and TCP 6112", "if you have forwarded UDP and TCP 6112 to this machine"})
            QVERIFY2(hosting.contains(QLatin1String(part)), part);
        QVERIFY(text.contains(QLatin1String("same patch")));
        QVERIFY(text.indexOf(QLatin1String("Hosting a game")) >
                text.indexOf(QLatin1String("Joining a game")));
        QVERIFY(text.contains(QLatin1String("README.md")));
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i)
            QVERIFY2(lines[i].size() < 80, qPrintable(QStringLiteral("line %1").arg(i + 1)));
    }
};

QTEST_GUILESS_MAIN(TestReadme)
#include "test_readme.moc"
