// The manual page and --help say the same: the same options and commands, and the page renders
// without a warning.
#include "base/app_options.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace
{

// The path rests on BRINDOCK_SOURCE_DIR. When it is unset the result starts at the root, as in
// /docs/brindock.1.
QString sourcePath(const QString& relative)
{
    return qEnvironmentVariable("BRINDOCK_SOURCE_DIR") + QLatin1Char('/') + relative;
}

// An unreadable page and an empty one both give an empty string, which initTestCase turns into a
// failure.
QString manualSource()
{
    QFile page(sourcePath(QStringLiteral("docs/brindock.1")));
    if (!page.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(page.readAll());
}

// The first word of each entry of a manual section: the line after each .TP, without its font
// macro and roff escapes ("\-\-wine\-prefix" is --wine-prefix).
QSet<QString> manualEntries(const QString& page, const QString& section)
{
    QSet<QString> entries;
    const QStringList lines = page.split(QLatin1Char('\n'));
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Each .SH line both ends the section before it and decides whether the next one is
        // wanted, so the name must match whole.
        if (lines[i].startsWith(QLatin1String(".SH "))) {
            inSection = lines[i].mid(4).trimmed() == section;
            continue;
        }
        // The last test keeps a .TP on the final line from reading past the end of the list.
        if (!inSection || lines[i].trimmed() != QLatin1String(".TP") || i + 1 >= lines.size())
            continue;
        QString entry = lines[i + 1];
        entry.remove(QRegularExpression(QStringLiteral("^\\.[A-Z]+ ")));
        entry.replace(QLatin1String("\\-"), QLatin1String("-"));
        entry.remove(QLatin1Char('"'));
        // OPTIONS gives each word that starts with a hyphen, so a short and a long form on one
        // line both count. Other sections give the first word alone, since what follows a command
        // is its arguments.
        for (const QString& word :
             entry.split(QRegularExpression(QStringLiteral("[ ,]+")), Qt::SkipEmptyParts))
            if (word.startsWith(QLatin1Char('-')) || section != QLatin1String("OPTIONS")) {
                entries.insert(word);
                if (section != QLatin1String("OPTIONS"))
                    break;
            }
    }
    return entries;
}

// The first words of the entry lines of a block of --help ("Options:" up to the next blank line).
QSet<QString> helpEntries(const QString& help, const QString& heading, bool options)
{
    QSet<QString> entries;
    // The heading matches as the start of a line, so more text may follow it there; mid(1) then
    // drops that whole line.
    const qsizetype start = help.indexOf(QLatin1Char('\n') + heading);
    if (start < 0)
        return entries;
    const QStringList lines = help.mid(start + 1).split(QLatin1Char('\n')).mid(1);
    for (const QString& line : lines) {
        // Past this check the line has two spaces and something that is not blank after them, so
        // at(2) below is within range.
        if (line.trimmed().isEmpty() || !line.startsWith(QLatin1String("  ")))
            break;
        // An entry starts at column 2; its description starts further in.
        if (line.at(2) == QLatin1Char(' '))
            continue;
        // Two spaces in a row part the entry from a description on the same line. From "  --stun
        // host  Ask it" this keeps "--stun host", and the loop below then drops "host" because it
        // has no hyphen.
        const QString head = line.mid(2).section(QLatin1String("  "), 0, 0);
        for (const QString& word :
             head.split(QRegularExpression(QStringLiteral("[ ,]+")), Qt::SkipEmptyParts)) {
            if (options && !word.startsWith(QLatin1Char('-')))
                continue;
            entries.insert(word);
            if (!options)
                break;
        }
    }
    return entries;
}

// QSet has no fixed order, so equal sets are compared as sorted text, which also shows both lists
// when they differ.
QString sorted(const QSet<QString>& set)
{
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list.join(QLatin1Char(' '));
}

} // namespace

// The manual and the help text each go through their own parser into a set of words, and the two
// sets must be equal. The options found in the help are then fed back to the real option parser,
// and the page is rendered by groff and by man with nothing allowed on stderr.
class TestManual : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before the other tests, and a skip or failure here keeps them from
    // running.
    void initTestCase()
    {
#ifdef Q_OS_WIN
        QSKIP("the manual page is for Linux; the Windows build offers --help only");
#endif
        QVERIFY2(!manualSource().isEmpty(), "docs/brindock.1 cannot be read");
    }

    void sameOptionsAndCommands_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<bool>("options");
        QTest::newRow("options") << "OPTIONS"
                                 << "Options:" << true;
        QTest::newRow("commands") << "COMMANDS"
                                  << "Commands in headless mode" << false;
    }
    void sameOptionsAndCommands()
    {
        QFETCH(QString, section);
        QFETCH(QString, heading);
        QFETCH(bool, options);
        const QSet<QString> inManual = manualEntries(manualSource(), section);
        const QSet<QString> inHelp = helpEntries(brindock::appUsage(), heading, options);
        // Guards against a hollow pass: if neither text had the section, two empty sets would
        // compare equal.
        QVERIFY2(!inHelp.isEmpty(), qPrintable(heading));
        QCOMPARE(sorted(inManual), sorted(inHelp));
    }

    // Every option the help lists is one the program takes.
    void listedOptionsAreAccepted()
    {
        for (const QString& option : helpEntries(brindock::appUsage(), QStringLiteral("Options:"), true)) {
            // Options that take a value are given one here. A new option of that kind must join
            // this list, or it is parsed without its value.
            QStringList arguments{option};
            if (option == QLatin1String("--server") || option == QLatin1String("--wine-prefix") ||
                option == QLatin1String("--wine") || option == QLatin1String("--stun") ||
                option == QLatin1String("--meet"))
                arguments.append(QStringLiteral("value"));
            else if (option == QLatin1String("--turn"))
                arguments.append(QStringLiteral("user:password@value"));
            brindock::AppOptions parsed;
            const auto error = brindock::parseAppOptions(arguments, parsed);
            QVERIFY2(!error, qPrintable(option + QLatin1String(": ") + error.value_or(QString())));
        }
    }

    void manualRendersWithoutWarnings_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        const QString page = sourcePath(QStringLiteral("docs/brindock.1"));
        // With -z groff formats the page but prints none of it, leaving only the warnings.
        QTest::newRow("groff -ww") << "groff" << QStringList{"-ww", "-man", "-z", page};
        QTest::newRow("man --warnings -l") << "man" << QStringList{"--warnings", "-l", page};
    }
    void manualRendersWithoutWarnings()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QProcess render;
        // Starting from the system environment keeps PATH, so the program can be found. The fixed
        // width and locale keep the warnings from depending on the terminal or the user's
        // language.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        render.setProcessEnvironment(environment);
        render.start(program, arguments);
        // False both when the program could not start and when it ran past 30 seconds, so a
        // machine without groff or man fails here.
        QVERIFY2(render.waitForFinished(30000), qPrintable(program + QLatin1String(" did not run")));
        // Warnings alone need not change the exit code, so stderr has to be empty as well.
        const QByteArray warnings = render.readAllStandardError();
        QVERIFY2(warnings.isEmpty(), warnings.constData());
        QCOMPARE(render.exitCode(), 0);
        // Only man prints the page. Finding this heading shows that it rendered real text and did
        // not merely stay quiet.
        if (program == QLatin1String("man"))
            QVERIFY(render.readAllStandardOutput().contains("EXIT STATUS"));
    }
};

QTEST_GUILESS_MAIN(TestManual)
#include "test_manual.moc"
