// The game settings steps of the main window on real user.reg files: the start steps, the name box
// and the end handler.

#include "form_fixture.h"
#include "form_inspector.h"
#include "game/registry/registry_access.h"
#include "game/registry/wine_reg_file.h"
#include "game/registry/wine_registry.h"
#include "held_lock.h"
#include "registry_strings.h"

#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brindock;

namespace
{

// Key paths are lists of components, as user.reg holds the keys below HKEY_CURRENT_USER. In these
// tests the first key holds ProgramX and Installpath, its String subkey holds userlocal, and its
// Gameplay subkey holds netgameport.
const QStringList kWc3{"Software", "Blizzard Entertainment", "Warcraft III"};
const QStringList kString = kWc3 + QStringList{"String"};
const QStringList kGameplay = kWc3 + QStringList{"Gameplay"};
// Five characters longer than the 15 that can be typed into the name box, so one stored name can
// test both reading and editing past that limit.
const QString kName20 = QStringLiteral("TwentyCharacterName_");

// Needs BRINDOCK_SOURCE_DIR in the environment. A file that cannot be opened gives an empty array
// here rather than a test failure.
QByteArray fixture()
{
    QFile f(qEnvironmentVariable("BRINDOCK_SOURCE_DIR") + "/tests/game/registry/data/wine8-fresh-user.reg");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A Wine prefix folder holding a user.reg that Wine 8 wrote, with the given sections added.
struct Prefix {
    // Deletes the folder and its contents when the Prefix goes. A form writes to user.reg as it
    // ends, so the Prefix must be declared before the form and so outlive it.
    QTemporaryDir dir;
    QString path() const { return dir.filePath("pfx"); }
    QString userReg() const { return path() + "/user.reg"; }

    // The added sections go straight after the fixture's last byte, which is why section() begins
    // with a line break. With withUserReg false the pfx folder exists but stays empty, as in a
    // prefix where no game has run.
    explicit Prefix(const QByteArray& added = {}, bool withUserReg = true)
    {
        QDir(dir.path()).mkpath("pfx");
        if (withUserReg) {
            QFile f(userReg());
            f.open(QIODevice::WriteOnly);
            f.write(fixture() + added);
        }
    }
    // Reads the disk again on each call, so a test sees what was really written and not what a
    // form may still hold in memory. A missing file gives an empty array.
    QByteArray bytes() const
    {
        QFile f(userReg());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Parses the present bytes on each call. The result is dereferenced directly, so call this
    // only while user.reg holds a valid registry file.
    winereg::RegFile file() const { return *winereg::RegFile::parse(bytes()); }
    // Gives nullopt when there is no such value, which tests use to show that nothing was written.
    std::optional<reg::Value> value(const QStringList& key, const QString& name) const
    {
        return file().value(key, name);
    }
    // Only the prefix differs from the shared test options; the Wine command and the rest stay as
    // testOptions() sets them.
    brindock::AppOptions options() const
    {
        brindock::AppOptions o = testOptions();
        o.winePrefix = path();
        return o;
    }
};

// The expected form of a plain string value. The length is taken from the QString in UTF-16 units,
// so a character outside the basic plane counts as two.
reg::Value sz(const QString& s)
{
    return reg::stringValue(std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())));
}

// Builds one section as text of user.reg. The file escapes backslashes, so components are joined
// with two: kString becomes [Software\\Blizzard Entertainment\\Warcraft III\\String]. The time
// stamps are fixed, so a later write to the key shows up as a changed line. The given lines must
// be escaped already and each end in a line break.
QByteArray section(const QStringList& key, const QByteArray& lines)
{
    return "\n[" + key.join("\\\\").toUtf8() + "] 1797805000\n#time=1dd90d14b792e30\n" + lines;
}

// The lines of `before` that are no longer in `after`, in order (what an edit replaced).
QList<QByteArray> replacedLines(const QByteArray& before, const QByteArray& after)
{
    // Walks both texts in step: a match moves `at` behind the found line, so later lines are
    // looked for only after it. With before a, b, c and after a, x, c, line a is found at 0, b is
    // not found from 1 on, and c is found at 2, giving just b. Added lines such as x are not
    // reported, and a line moved forward past its neighbours counts as replaced.
    const QList<QByteArray> a = after.split('\n');
    QList<QByteArray> replaced;
    qsizetype at = 0;
    for (const QByteArray& line : before.split('\n')) {
        const qsizetype found = a.indexOf(line, at);
        if (found < 0)
            replaced << line;
        else
            at = found + 1;
    }
    return replaced;
}

// The sections of the game's keys.
QByteArray gameSections(const QByteArray& bytes)
{
    // Splitting at the opening bracket takes that bracket away, so it is put back in front of each
    // block kept. A block reaches up to the next bracket, so it carries the section's time stamp
    // and values with it.
    QByteArray out;
    for (const QByteArray& block : bytes.split('[')) {
        if (block.startsWith("Software\\\\Blizzard"))
            out += '[' + block;
    }
    return out;
}

// The text of the first open box, or an empty string when none is open. Comparing it with an empty
// expected error therefore checks that no box came up.
QString boxText()
{
    const auto boxes = openErrorBoxes();
    return boxes.isEmpty() ? QString() : boxes.first()->text();
}

} // namespace

// Lets QTest carry this type in a data column. It has to stand at global scope, before the first
// addColumn or QFETCH that uses it; in the table nullopt means that the value must not exist.
Q_DECLARE_METATYPE(std::optional<brindock::reg::Value>)

class TestSettingsSteps : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each test function and each data row, so that a box left open by one is not
    // counted in the next.
    void cleanup() { closeErrorBoxes(); }

    // Each row gives the sections added to user.reg and what the start must make of them. An empty
    // error means the start ran through; the port is then 6110 whatever was stored before. With an
    // error, the port column shows what the file held at the beginning, since nothing may be
    // written.
    void start_data()
    {
        QTest::addColumn<QByteArray>("added");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<reg::Value>>("port"); // netgameport after the start
        QTest::addColumn<QString>("error");
        const QByteArray name = section(kString, "\"userlocal\"=\"Arthas\"\n");
        const QByteArray port = section(kGameplay, "\"netgameport\"=dword:000017e0\n");

        // With no keys at all the start still creates the port value, so 6110 is expected and not
        // nullopt.
        QTest::newRow("no game keys") << QByteArray() << ""
                                      << "" << std::optional(reg::dwordValue(6110)) << "";
        // Both values are present and differ, which shows that ProgramX wins over Installpath. The
        // stored port is dword 17e0, that is 6112, and must become 6110.
        QTest::newRow("ProgramX") << section(kWc3, "\"Installpath\"=\"C:\\\\Other\"\n\"ProgramX\"=\"C:"
                                                   "\\\\Games\\\\W3\\\\Frozen Throne.exe\"\n") +
                                         name + port
                                  << "C:\\Games\\W3\\Frozen Throne.exe"
                                  << "Arthas" << std::optional(reg::dwordValue(6110)) << "";
        // Installpath stands in for the missing ProgramX and is shown as stored, with its closing
        // backslash.
        QTest::newRow("ProgramX missing")
            << section(kWc3, "\"Installpath\"=\"C:\\\\Games\\\\W3\\\\\"\n") << "C:\\Games\\W3\\"
            << "" << std::optional(reg::dwordValue(6110)) << "";
        QTest::newRow("ProgramX empty")
            << section(kWc3, "\"Installpath\"=\"C:\\\\W3\"\n\"ProgramX\"=\"\"\n") << "C:\\W3"
            << "" << std::optional(reg::dwordValue(6110)) << "";
        // A binary value of no bytes counts as empty and falls back to Installpath, although a
        // value of a wrong type that has data is an error, as the later rows show.
        QTest::newRow("ProgramX without data")
            << section(kWc3, "\"Installpath\"=\"C:\\\\W3\"\n\"ProgramX\"=hex:\n") << "C:\\W3"
            << "" << std::optional(reg::dwordValue(6110)) << "";
        QTest::newRow("both missing") << section(kWc3, "\"Other\"=\"x\"\n") << ""
                                      << "" << std::optional(reg::dwordValue(6110)) << "";
        // The data goes on after its first zero character; the box must show only the part before
        // it.
        QTest::newRow("ProgramX up to its zero")
            << section(kWc3, "\"ProgramX\"=hex(1):43,00,3a,00,00,00,78,00,00,00\n") << "C:"
            << "" << std::optional(reg::dwordValue(6110)) << "";
        // The variable has to reach the box unexpanded, percent signs included.
        QTest::newRow("expandable ProgramX not expanded")
            << section(kWc3, "\"ProgramX\"=str(2):\"%ProgramFiles%\\\\w3.exe\"\n") << "%ProgramFiles%\\w3.exe"
            << "" << std::optional(reg::dwordValue(6110)) << "";
        // The file writes such characters as \x with up to four hex digits. The sharp s is padded
        // to 00df because the letter e after it is a hex digit too and would otherwise be read as
        // part of the number. The last two escapes are a surrogate pair making one character. The
        // expected C++ literal is split before its e for the same reason.
        QTest::newRow("non-ASCII") << section(kWc3, "\"ProgramX\"=\"C:\\\\Spiele\\\\W\\xe4rcraft\"\n") +
                                          section(kString,
                                                  "\"userlocal\"=\"Gr\\xf6\\x00dfe\\x20ac\\xd83d\\xde00\"\n")
                                   << QString::fromUtf8("C:\\Spiele\\W\xc3\xa4rcraft")
                                   << QString::fromUtf8("Gr\xc3\xb6\xc3\x9f"
                                                        "e\xe2\x82\xac\xf0\x9f\x98\x80")
                                   << std::optional(reg::dwordValue(6110)) << "";
        // The name and port sections are valid here, yet the name box stays empty and the port
        // stays 6112: ProgramX is read first, and its error stops the steps that follow.
        QTest::newRow("ProgramX a number")
            << section(kWc3, "\"ProgramX\"=dword:00000001\n") + name + port << ""
            << "" << std::optional(reg::dwordValue(6112)) << "Invalid data type for 'ProgramX'";
        // The path is already in its box when the name fails, so it stays there. The port step
        // comes later and is never reached, and as no Gameplay key was added there is no value at
        // all.
        QTest::newRow("userlocal binary")
            << section(kWc3, "\"ProgramX\"=\"C:\\\\w3.exe\"\n") +
                   section(kString, "\"userlocal\"=hex:41,00\n")
            << "C:\\w3.exe"
            << "" << std::optional<reg::Value>() << "Invalid data type for 'userlocal'";
        // Longer than can be typed, but a stored name must be shown and written back whole.
        QTest::newRow("20-character name") << section(kString, "\"userlocal\"=\"" + kName20.toUtf8() + "\"\n")
                                           << "" << kName20 << std::optional(reg::dwordValue(6110)) << "";
    }
    void start()
    {
        QFETCH(QByteArray, added);
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(std::optional<reg::Value>, port);
        QFETCH(QString, error);
        Prefix prefix(added);
        // Taken before the form is made, because making the form already runs the start steps and
        // writes the file.
        const QByteArray before = prefix.bytes();
        auto form = makeTestForm(prefix.options());
        QCOMPARE(form->wc3path->text(), path);
        QCOMPARE(form->wc3name->text(), name);
        QCOMPARE(prefix.value(kGameplay, "netgameport"), port);
        QCOMPARE(boxText(), error);
        // an error ends the creation handler before any endpoint is opened
        QCOMPARE(TForm1Inspector::linkpending(*form), error.isEmpty());
        QCOMPARE(form->Udp1.isOpen(), error.isEmpty());
        if (error.isEmpty()) {
            // the three keys exist; a name read is written back as REG_SZ; nothing else changed
            const auto file = prefix.file();
            QVERIFY(file.hasKey(kWc3) && file.hasKey(kString) && file.hasKey(kGameplay));
            // A name is written back only if one was read; an empty box at the start must not
            // create an empty userlocal.
            QCOMPARE(file.value(kString, "userlocal"),
                     name.isEmpty() ? std::nullopt : std::optional(sz(name)));
            // every other byte stayed: only the game keys' time stamps and the written values changed
            static const QRegularExpression changed(
                "^(\\[Software\\\\\\\\Blizzard .*\\] "
                "\\d+|#time=[0-9a-f]+|\"userlocal\"=.*|\"netgameport\"=.*)$");
            // New sections and values do not appear in this list, only lines that vanished from
            // the old text. A touched key counts through its header and #time lines, which carry
            // the new stamps.
            for (const QByteArray& line : replacedLines(before, prefix.bytes()))
                QVERIFY2(changed.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        } else {
            // After an error not even a time stamp may differ, so the whole file is compared byte
            // for byte.
            QCOMPARE(prefix.bytes(), before);
        }
    }

    void noGameKeysCreatesTheKeysOnly()
    {
        Prefix prefix;
        auto form = makeTestForm(prefix.options());
        const QByteArray after = prefix.bytes();
        // An empty list means that each line of the fixture is still there in its order; the start
        // only added to it.
        QCOMPARE(replacedLines(fixture(), after), QList<QByteArray>());
        QVERIFY(after.contains("[Software\\\\Blizzard Entertainment\\\\Warcraft III] "));
        QVERIFY(after.contains("[Software\\\\Blizzard Entertainment\\\\Warcraft III\\\\String] "));
        QVERIFY(after.contains("[Software\\\\Blizzard Entertainment\\\\Warcraft III\\\\Gameplay] "));
        // the two keys that were only read stay without values
        const QByteArray wc3 = gameSections(after);
        // Each value line contains a closing quote followed by an equals sign, so this counts the
        // values in the game's sections. The one found is the port, 17de in hex, which is 6110.
        QCOMPARE(wc3.count("\"="), 1);
        QVERIFY(wc3.contains("\"netgameport\"=dword:000017de"));
    }

    // Reading an expandable name and writing it back turns it into a plain string with the same
    // characters. The last check looks at the raw text, where the str(2): prefix has to be gone.
    void expandableNameIsRewrittenAsString()
    {
        Prefix prefix(section(kString, "\"userlocal\"=str(2):\"%USERNAME%\"\n"));
        auto form = makeTestForm(prefix.options());
        QCOMPARE(form->wc3name->text(), QStringLiteral("%USERNAME%"));
        QCOMPARE(prefix.value(kString, "userlocal"), sz("%USERNAME%"));
        QVERIFY(prefix.bytes().contains("\"userlocal\"=\"%USERNAME%\"\n"));
    }

    void noRegistryMakesTheStepsDoNothing_data()
    {
        // Kind 0 points the options at a folder that does not exist; kind 1 keeps the existing
        // folder, which has no user.reg.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("told");
        QTest::newRow("no prefix folder") << 0 << "does not exist";
        QTest::newRow("prefix without user.reg") << 1 << "has no user.reg";
    }
    // ... and say so once, on the console and in status, since the game's port then stays where it
    // clashes with the bridge.
    void noRegistryMakesTheStepsDoNothing()
    {
        QFETCH(int, kind);
        QFETCH(QString, told);
        Prefix prefix({}, false);
        brindock::AppOptions options = prefix.options();
        if (kind == 0)
            options.winePrefix = prefix.dir.filePath("missing");
        {
            // The form lives in its own block so that its end handler has run before the checks
            // below, which then cover the start, the name box and the end together.
            auto form = makeTestForm(options);
            QCOMPARE(form->wc3path->text(), QString());
            QVERIFY(openErrorBoxes().isEmpty());
            QVERIFY(TForm1Inspector::linkpending(*form)); // the start went on
            // Changing the name normally writes to the registry. Here it must do nothing and say
            // nothing more.
            form->wc3name->setText("Jaina");
            const QString line =
                "The Wine prefix " + options.winePrefix + " " + told +
                ": the game's settings cannot be read or written until the game has run there";
            // The whole console text is compared, not searched, so a second copy of the line from
            // the name box would fail the test.
            QCOMPARE(form->cons->toPlainText(), "  = Welcome to Brindock 0.5B =\n" + line);
            // Status gives the same sentence with its first letter in lower case.
            QCOMPARE(form->gameSettingsText(), line.left(1).toLower() + line.mid(1));
        }
        // Checked once the form is gone: neither the missing prefix folder nor a new user.reg may
        // have been made by the attempts to write.
        QVERIFY(!QFileInfo::exists(prefix.dir.filePath("missing")));
        QVERIFY(!QFileInfo::exists(prefix.userReg()));
        QVERIFY(openErrorBoxes().isEmpty());
    }

    // A user.reg that wineserver would refuse is no registry either, but the player is told once
    // which file and why, since the game's port then stays where it clashes with the bridge.
    void unusableUserRegIsToldOnceAndLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why");
        QTest::newRow("empty") << QByteArray() << "the file is empty";
        // QByteArrayLiteral takes the length from the literal, so the zero byte at the front is
        // kept. Built from a plain C string the row would be empty and repeat the one above.
        QTest::newRow("garbage") << QByteArrayLiteral("\x00\x13"
                                                      "garbage\n[Software] 1\n\xff\xfe\n")
                                 << "its first line is not \"WINE REGISTRY Version 2\"";
        QTest::newRow("byte order mark")
            << "\xef\xbb\xbf" + fixture() << "it starts with a byte order mark, which Wine does not accept";
        // Puts a lone carriage return in place of each line feed, so the text is otherwise the
        // valid fixture and only the line ends are at fault.
        QTest::newRow("CR line ends")
            << QByteArray(fixture()).replace('\n', '\r') << "its lines end in a carriage return alone";
        QTest::newRow("another version")
            << QByteArray("WINE REGISTRY Version 3\n") << "its first line is not \"WINE REGISTRY Version 2\"";
    }
    void unusableUserRegIsToldOnceAndLeftAlone()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        Prefix prefix({}, false);
        {
            QFile f(prefix.userReg());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        {
            auto form = makeTestForm(prefix.options());
            QCOMPARE(form->wc3path->text(), QString());
            QVERIFY(TForm1Inspector::linkpending(*form)); // the start went on
            QVERIFY(form->Udp1.isOpen());
            // Exactly one box, although the start has several steps that need the registry.
            QCOMPARE(openErrorBoxes().size(), 1);
            const QString text = boxText();
            QVERIFY2(text.startsWith("Cannot use the game's settings in " + prefix.userReg() + ": " + why),
                     qPrintable(text));
            QVERIFY2(text.contains("port 6112"), qPrintable(text));
            // Closes the first box, so that any box found open after the name change or the end is
            // a new one.
            closeErrorBoxes();
            // said once: neither the name box nor the end says it again
            form->wc3name->setText("Jaina");
            QVERIFY(openErrorBoxes().isEmpty());
        }
        QVERIFY(openErrorBoxes().isEmpty());
        QCOMPARE(prefix.bytes(), bytes);
        // Hidden files are listed too, so a new copy left beside user.reg would be noticed.
        QCOMPARE(QDir(prefix.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"user.reg"});
    }

    // The file is read once for the keys open together, but a change made meanwhile by another
    // program is never missed nor overwritten.
    void anOpenKeySeesTheFileAsItIsNow()
    {
        Prefix prefix(section(kWc3, "\"ProgramX\"=\"C:\\\\one.exe\"\n"));
        brindock::AppOptions options = prefix.options();
        // Works on the registry classes directly, without a form, so that one key can stay open
        // while the file is changed from outside.
        winereg::WineRegistry registry(options.winePrefix, options.wineCommand);
        RegistryAccess reg(registry);
        QVERIFY(reg.OpenKey("\\Software\\Blizzard Entertainment\\Warcraft III"));
        QCOMPARE(reg.ReadString("ProgramX"), QStringLiteral("C:\\one.exe"));
        // another program replaces the file, as wineserver does, with a value of the same length
        QByteArray changed = prefix.bytes().replace("one.exe", "two.exe");
        {
            // Written under another name and renamed into place, so user.reg becomes a different
            // file. Its size is the same as before, since one.exe and two.exe are equally long.
            QFile f(prefix.userReg() + ".new");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(changed);
        }
        QVERIFY(::rename(QFile::encodeName(prefix.userReg() + ".new"), QFile::encodeName(prefix.userReg())) ==
                0);
        QCOMPARE(reg.ReadString("ProgramX"), QStringLiteral("C:\\two.exe"));
        // This write has to start from the file as it is now. Had it used the text read when the
        // key was opened, ProgramX would go back to one.exe.
        reg.WriteString("Installpath", "C:\\W3");
        QCOMPARE(prefix.value(kWc3, "ProgramX"), sz("C:\\two.exe"));
        QCOMPARE(prefix.value(kWc3, "Installpath"), sz("C:\\W3"));
        // and edited in place, keeping its size
        changed = prefix.bytes().replace("two.exe", "six.exe");
        {
            // Opening for writing empties and refills the same file, so both its inode and its
            // size end as they were. A check of those two alone would miss this change.
            QFile f(prefix.userReg());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(changed);
        }
        QCOMPARE(reg.ReadString("ProgramX"), QStringLiteral("C:\\six.exe"));
        // A different value from the first write, so that the check below cannot pass on the old
        // one.
        reg.WriteString("Installpath", "C:\\W4");
        QCOMPARE(prefix.value(kWc3, "ProgramX"), sz("C:\\six.exe"));
        QCOMPARE(prefix.value(kWc3, "Installpath"), sz("C:\\W4"));
    }

    // Typing a and then b must leave first a and then ab in the file: the text is written after
    // each change and not when the box loses focus or the form ends.
    void eachKeystrokeWritesTheWholeText()
    {
        Prefix prefix;
        auto form = makeTestForm(prefix.options());
        QVERIFY(!prefix.value(kString, "userlocal"));
        QTest::keyClick(form->wc3name, Qt::Key_A);
        QCOMPARE(prefix.value(kString, "userlocal"), sz("a"));
        QTest::keyClick(form->wc3name, Qt::Key_B);
        QCOMPARE(prefix.value(kString, "userlocal"), sz("ab"));
        // A change made by the program and not by a key is written too. The value becomes empty
        // but is not removed.
        form->wc3name->clear(); // an empty box writes an empty string; the value stays
        QCOMPARE(prefix.value(kString, "userlocal"), sz(""));
        QVERIFY(prefix.bytes().contains("\"userlocal\"=\"\"\n"));
    }

    void typingStopsAt15ButAStoredLongerNameStaysWhole()
    {
        Prefix prefix(section(kString, "\"userlocal\"=\"" + kName20.toUtf8() + "\"\n"));
        auto form = makeTestForm(prefix.options());
        QCOMPARE(form->wc3name->text(), kName20);
        form->wc3name->setFocus();
        // Moves the cursor to the end without selecting. With a selection the key would replace
        // text, and the length limit would not be tested.
        form->wc3name->end(false);
        QTest::keyClick(form->wc3name, Qt::Key_X);
        QCOMPARE(form->wc3name->text(), kName20); // no room to type
        QCOMPARE(prefix.value(kString, "userlocal"), sz(kName20));
        QTest::keyClick(form->wc3name, Qt::Key_Backspace);
        // Deleting works on a name over the limit, and the 19 characters left are written whole,
        // not cut to 15.
        QCOMPARE(prefix.value(kString, "userlocal"), sz(kName20.chopped(1)));

        form->wc3name->clear();
        // Twenty letters are typed and the first fifteen, a to o, arrive.
        QTest::keyClicks(form->wc3name, "abcdefghijklmnopqrst");
        QCOMPARE(form->wc3name->text(), QStringLiteral("abcdefghijklmno"));
        QCOMPARE(prefix.value(kString, "userlocal"), sz("abcdefghijklmno"));
        // a paste is cut to the room left
        form->wc3name->setText("abc");
        // Three characters are in the box, so 12 of the 20 pasted ones fit: 0 to 9, then A and B.
        QGuiApplication::clipboard()->setText("0123456789ABCDEFGHIJ");
        QTest::keySequence(form->wc3name, QKeySequence::Paste);
        QCOMPARE(form->wc3name->text(), QStringLiteral("abc0123456789AB"));
        QCOMPARE(prefix.value(kString, "userlocal"), sz("abc0123456789AB"));
        // typing over a selection replaces it
        form->wc3name->selectAll();
        // The box is full with 15 characters, but the selection makes room, so the key is taken.
        QTest::keyClick(form->wc3name, Qt::Key_Z);
        QCOMPARE(form->wc3name->text(), QStringLiteral("z"));
    }

    // The port is stored as a string here. Unlike a ProgramX or userlocal of the wrong type this
    // is no error: the start overwrites it with the number 6110. The end then writes 6112 as a
    // number and does not bring the string back.
    void endWritesThePortBack()
    {
        Prefix prefix(section(kGameplay, "\"netgameport\"=\"6112\"\n"));
        {
            auto form = makeTestForm(prefix.options());
            QCOMPARE(prefix.value(kGameplay, "netgameport"), reg::dwordValue(6110));
        }
        QCOMPARE(prefix.value(kGameplay, "netgameport"), reg::dwordValue(6112));
        QVERIFY(prefix.bytes().contains("\"netgameport\"=dword:000017e0\n"));
    }

    // A read-only user.reg is written all the same, as Wine writes it, keeps its mode, and the player
    // is told once.
    void readOnlyUserRegIsWrittenAndSaidOnce()
    {
        Prefix prefix;
        // Takes the write permission from the owner as well, leaving mode 0444. The write still
        // works because it replaces the file by a rename, which needs permission on the folder and
        // not on the file.
        QVERIFY(
            QFile::setPermissions(prefix.userReg(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        auto form = makeTestForm(prefix.options());
        QCOMPARE(prefix.value(kGameplay, "netgameport"), reg::dwordValue(6110));
        form->wc3name->setText("Jaina");
        QCOMPARE(prefix.value(kString, "userlocal"), sz("Jaina"));
        struct stat st {
        };
        QCOMPARE(::stat(QFile::encodeName(prefix.userReg()).constData(), &st), 0);
        // The mask drops the file type bits and leaves the permissions, which the replacing file
        // must have taken over.
        QCOMPARE(st.st_mode & 07777, 0444u);
        const QString line = prefix.userReg() +
                             " is read-only; the game's settings were written into it all the "
                             "same, as Wine does, and it stays read-only";
        // At least two writes have happened by now, the port at the start and the name, but the
        // line may appear once only.
        QCOMPARE(form->cons->toPlainText().count(line), 1);
        QVERIFY(openErrorBoxes().isEmpty());
        QCOMPARE(form->gameSettingsText(), QString("usable"));
    }

    void fileIsReplacedWholeAndKeepsItsMode()
    {
        Prefix prefix;
        QVERIFY(
            QFile::setPermissions(prefix.userReg(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QFile old(prefix.userReg()); // held open, so that its inode cannot be reused
        QVERIFY(old.open(QIODevice::ReadOnly));
        struct stat before {
        };
        ::fstat(old.handle(), &before);
        auto form = makeTestForm(prefix.options());
        struct stat after {
        };
        ::stat(QFile::encodeName(prefix.userReg()).constData(), &after);
        QVERIFY(after.st_ino != before.st_ino); // a new file renamed over the old one
        QCOMPARE(after.st_mode & 07777, 0640u);
        // The new copy was made in this same folder, so after the rename nothing but user.reg may
        // be left there.
        QCOMPARE(QDir(prefix.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"user.reg"}); // no leftovers
    }

    // A run killed between writing its new user.reg and renaming it leaves the new file behind;
    // the next run removes it, but never the file of a run that is still writing.
    void leftoversOfKilledRunsAreRemoved()
    {
        Prefix prefix;
        // The real program, killed by SIGKILL as its first write is about to rename the new file.
        const QString strace = QStandardPaths::findExecutable("strace");
        if (strace.isEmpty())
            QSKIP("strace is not installed (scripts/setup.sh installs it)");
        QProcess killed;
        killed.setProgram(strace);
        // With -f strace also follows child processes and threads. The injection sends SIGKILL at
        // the call of rename, when the new file is complete but does not yet have the name
        // user.reg. The trace itself is thrown away.
        killed.setArguments({"-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e",
                             "inject=rename:signal=SIGKILL",
                             qEnvironmentVariable("BRINDOCK_BUILD_DIR") + "/brindock", "--headless",
                             "--wine-prefix", prefix.path()});
        killed.setStandardInputFile(QProcess::nullDevice());
        killed.start();
        QVERIFY(killed.waitForFinished(60000));
        // The kill may show as exit code 128 + 9 = 137 or as an end by signal; both are accepted.
        QVERIFY2(killed.exitCode() == 128 + SIGKILL || killed.exitStatus() == QProcess::CrashExit,
                 killed.readAllStandardError().constData());
        const auto leftovers = [&] {
            return QDir(prefix.path()).entryList({"user.reg.brindock-*"}, QDir::Files | QDir::Hidden);
        };
        // One leftover proves that the run got as far as writing its new file. Without it the rest
        // of the test would check nothing.
        QCOMPARE(leftovers().size(), 1);
        const QString left = leftovers().first();
        QCOMPARE(prefix.bytes(), fixture()); // the kill changed nothing

        // The file of a run that is writing now: locked for as long as it has that name.
        const QString writing = prefix.userReg() + ".brindock-Wr1t3s";
        QFile inFlight(writing);
        QVERIFY(inFlight.open(QIODevice::WriteOnly));
        // Plays the part of a running writer. A flock lock belongs to the opened file and not to
        // the process, so the form below finds it taken although it runs in this same process.
        QCOMPARE(::flock(inFlight.handle(), LOCK_EX | LOCK_NB), 0);
        // Names that are not the program's own.
        for (const char* other : {"user.reg.brindock-1234567", "user.reg.brindock-", "user.reg.bak"}) {
            // One suffix is a character longer than that of Wr1t3s, one is empty and one name has
            // another ending. A clean-up with too wide a pattern would delete them.
            QFile f(prefix.path() + u'/' + QLatin1String(other));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }

        {
            auto form = makeTestForm(prefix.options());
            QCOMPARE(prefix.value(kGameplay, "netgameport"), reg::dwordValue(6110));
        }
        QVERIFY(!leftovers().contains(left));
        QVERIFY(QFileInfo::exists(writing));
        QCOMPARE(QDir(prefix.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"user.reg", "user.reg.bak", "user.reg.brindock-", "user.reg.brindock-1234567",
                              "user.reg.brindock-Wr1t3s"}));
        // Once its writer is gone, it is a leftover too.
        inFlight.close();
        {
            // Closing the file above released its lock, so this start finds an unlocked name of
            // its own pattern and removes it.
            auto form = makeTestForm(prefix.options());
        }
        QVERIFY(!QFileInfo::exists(writing));
        // The last form has ended, so its end handler has put the port back.
        QCOMPARE(prefix.value(kGameplay, "netgameport"), reg::dwordValue(6112));
    }

    // A second copy of the program finds the bridge's ports taken; when it ends, the port setting
    // stays as the running copy needs it. Only the copy that ran the bridge puts it back.
    void aSecondCopyLeavesThePortSettingAlone()
    {
        Prefix prefix(section(kGameplay, "\"netgameport\"=dword:000017e0\n"));
        // Runs the built program, since the two copies must be separate processes competing for
        // the same ports. Standard input stays open for the quit command.
        const auto start = [&](QProcess& copy) {
            copy.setProgram(qEnvironmentVariable("BRINDOCK_BUILD_DIR") + "/brindock");
            copy.setArguments({"--headless", "--wine-prefix", prefix.path()});
            copy.start();
            return copy.waitForStarted();
        };
        QProcess first;
        QVERIFY(start(first));
        QByteArray out;
        // Output comes in pieces, and each read takes away what it returns, so the pieces are
        // collected and searched as a whole. Once the greeting is there, the start steps have run
        // and the port can be checked.
        QTRY_VERIFY_WITH_TIMEOUT((out += first.readAllStandardOutput()).contains("Welcome"), 10000);
        QCOMPARE(prefix.value(kGameplay, "netgameport"), reg::dwordValue(6110));
        QProcess second;
        QVERIFY(start(second));
        QByteArray err;
        // The second copy has to be refused before it is told to quit; otherwise its end would not
        // be that of a copy without the bridge.
        QTRY_VERIFY(
            (err += second.readAllStandardError()).contains("Brindock: UDP port 6110 is already in use"));
        second.write("quit\n");
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        // The second copy has ended but the first still runs, so 6112 here would mean that the
        // wrong copy put the setting back.
        QCOMPARE(prefix.value(kGameplay, "netgameport"), reg::dwordValue(6110));
        first.write("quit\n");
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(prefix.value(kGameplay, "netgameport"), reg::dwordValue(6112));
    }

    // Two copies do not host at once: the one that hosts keeps the bridge's first port, so a copy
    // started meanwhile leaves the port setting at 6112 and refuses to host, saying why; once the
    // first has ended, the second hosts.
    void aSecondCopyDoesNotHost()
    {
        Prefix prefix(section(kGameplay, "\"netgameport\"=dword:000017e0\n"));
        struct Copy {
            QProcess process;
            QByteArray out;
            QByteArray err;
            bool says(const QByteArray& text, bool onStderr = false)
            {
                // Waits up to 10 s while events run, so that the process output can arrive. Text
                // is kept over calls, so something said earlier matches at once; to wait for a new
                // answer, clear `out` first.
                return QTest::qWaitFor(
                    [&] {
                        out += process.readAllStandardOutput();
                        err += process.readAllStandardError();
                        return (onStderr ? err : out).contains(text);
                    },
                    10000);
            }
        };
        const auto start = [&](Copy& copy) {
            // The STUN address comes from a range reserved for documentation, so the test does not
            // depend on a real server answering.
            copy.process.start(
                qEnvironmentVariable("BRINDOCK_BUILD_DIR") + "/brindock",
                {"--headless", "--host", "--stun", "192.0.2.1:3478", "--wine-prefix", prefix.path()});
            return copy.process.waitForStarted();
        };
        const QByteArray refused =
            "Brindock: Another copy of Brindock holds the bridge's ports, and with them "
            "the game's port setting and the router's mappings";
        Copy first;
        QVERIFY(start(first));
        QVERIFY(first.says("hosting: on\n"));
        // While a copy hosts, the game keeps its usual port 6112; the value 6110 belongs to
        // joining, as the end of this test shows.
        QCOMPARE(prefix.value(kGameplay, "netgameport"), reg::dwordValue(6112));

        Copy second;
        QVERIFY(start(second));
        QVERIFY2(second.says(refused, true), second.err.constData());
        QVERIFY(second.says("Welcome"));
        // The status answer is used as the sign that both commands were handled: once its
        // servererror line is there, the host command before it has been dealt with.
        second.process.write("host\nstatus\n");
        QVERIFY(second.says("servererror: "));
        QTest::qWait(300);
        // The text is already known to be there. This call is for reading in what arrived during
        // the 300 ms, as says() collects output before it searches, so that a late hosting line is
        // seen by the check below.
        QVERIFY(second.says("servererror: "));
        QVERIFY2(!second.out.contains("hosting: "), second.out.constData());
        QCOMPARE(prefix.value(kGameplay, "netgameport"), reg::dwordValue(6112));
        second.process.write("quit\n");
        QVERIFY(second.process.waitForFinished(20000));
        QCOMPARE(second.process.exitCode(), 0);
        QCOMPARE(prefix.value(kGameplay, "netgameport"), reg::dwordValue(6112));
        // The first copy said "hosting: on" when it started. Without clearing, that old line would
        // pass for the answer to this status command.
        first.out.clear();
        first.process.write("status\n");
        QVERIFY(first.says("hosting: on\n"));

        // The first ends; a copy that was refused hosts now.
        Copy third;
        // Started while the first copy still holds the ports, so it is refused like the second. It
        // then has to host later without a restart.
        QVERIFY(start(third));
        QVERIFY(third.says(refused, true));
        first.process.write("quit\n");
        QVERIFY(first.process.waitForFinished(20000));
        QCOMPARE(first.process.exitCode(), 0);
        third.process.write("host\n");
        QVERIFY2(third.says("hosting: on\n"), third.out.constData());
        QCOMPARE(prefix.value(kGameplay, "netgameport"), reg::dwordValue(6112));
        third.process.write("join\n");
        // Leaving host mode moves the port to 6110, and the end moves it back to 6112.
        QVERIFY(third.says("Host mode off: joining is on again"));
        QCOMPARE(prefix.value(kGameplay, "netgameport"), reg::dwordValue(6110));
        third.process.write("quit\n");
        QVERIFY(third.process.waitForFinished(20000));
        QCOMPARE(prefix.value(kGameplay, "netgameport"), reg::dwordValue(6112));
    }

    // A Wine command that hangs at the end: within seconds the player hears that the port setting
    // may be left at 6110 and how to put it back; the program still ends.
    void aHungWineAtTheEndIsTold()
    {
        Prefix prefix(section(kGameplay, "\"netgameport\"=dword:000017e0\n"));
        // A wineserver runs for the prefix: its lock is held where Debian's Wine keeps it.
        QTemporaryDir tmp;
        struct stat st {
        };
        // The server folder is named after the device and inode numbers of the prefix folder, both
        // in hex, so they have to be read from the real folder.
        QCOMPARE(::stat(QFile::encodeName(prefix.path()).constData(), &st), 0);
        const QString server = tmp.filePath(QString("wine-Hung01/server-%1-%2")
                                                .arg(qulonglong(st.st_dev), 0, 16)
                                                .arg(qulonglong(st.st_ino), 0, 16));
        QVERIFY(QDir().mkpath(server));
        const auto writeFile = [](const QString& path, const QByteArray& bytes) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        QVERIFY(writeFile(server + "/lock", {}));
        // Names the folder below TMPDIR that holds the server's folder. The program needs this
        // file and the TMPDIR set below to arrive at the lock.
        QVERIFY(writeFile(prefix.path() + "/wineserver", "wine-Hung01"));
        LockHolder running(server + "/lock");
        QVERIFY(running.pid > 0);
        const QString wine = tmp.filePath("hung-wine");
        // Stands in for Wine and outlasts each wait in this test. With exec the sleep takes over
        // the shell's process, so ending that process leaves no sleep behind.
        QVERIFY(writeFile(wine, "#!/bin/sh\nexec sleep 120\n"));
        QVERIFY(QFile::setPermissions(wine, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", tmp.path());
        app.setProcessEnvironment(environment);
        app.start(qEnvironmentVariable("BRINDOCK_BUILD_DIR") + "/brindock",
                  {"--headless", "--wine-prefix", prefix.path(), "--wine", wine});
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += app.readAllStandardOutput()).contains("Welcome"), 10000);
        app.write("quit\n");
        QElapsedTimer waited;
        waited.start();
        QByteArray err;
        // The limit is a little above the 10 s checked next, so a message that comes late fails
        // that check with its own line.
        QTRY_VERIFY_WITH_TIMEOUT((err += app.readAllStandardError()).contains("to put it back, run:"), 11000);
        QVERIFY(waited.elapsed() < 10000); // told long before the 15 s wait is over
        // The command must be ready to paste into a shell: prefix and Wine path in quotes, and the
        // port in decimal as reg add is given it.
        QVERIFY2(err.contains(("  WINEPREFIX='" + prefix.path() + "' '" + wine +
                               "' reg add 'HKCU\\Software\\Blizzard Entertainment\\Warcraft "
                               "III\\Gameplay' /v netgameport /t REG_DWORD /d 6112 /f\n")
                                  .toUtf8()),
                 err.constData());
        // The program must end by itself although the Wine command would sleep for 120 s.
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitCode(), 0);
        err += app.readAllStandardError();
        QVERIFY2(err.contains("Brindock: Wine did not take it: the setting may be left at 6110."),
                 err.constData());
    }

    // Past a file-size limit the write fails with the system's reason; the program goes on, the file
    // stays as it was and no new file is left.
    void fileSizeLimitIsReportedAndLeavesNothing()
    {
        QByteArray keys = section(kGameplay, "\"netgameport\"=dword:000017e0\n");
        // Adds unrelated sections of a little over 200 bytes until the text reaches 700 KiB. The
        // limit below is 100 * 512 = 51200 bytes, so a new copy cannot be written whole, while
        // reading the large file is not limited.
        for (int n = 0; keys.size() < 700 * 1024; ++n)
            keys += section({"Software", "Other", QString::number(n)},
                            "\"Data\"=\"" + QByteArray(200, 'x') + "\"\n");
        Prefix prefix(keys);
        const QByteArray before = prefix.bytes();
        QProcess limited;
        limited.setProgram("sh");
        // 100 blocks of 512 bytes, far below the new user.reg's size.
        limited.setArguments({"-c", "ulimit -f 100; exec \"$0\" --headless --wine-prefix \"$1\"",
                              qEnvironmentVariable("BRINDOCK_BUILD_DIR") + "/brindock", prefix.path()});
        limited.start();
        QVERIFY(limited.waitForStarted());
        QByteArray err;
        // Waits for the failure to be told before quitting, so that it is the write at the start
        // that is seen to fail.
        QTRY_VERIFY_WITH_TIMEOUT((err += limited.readAllStandardError()).contains("netgameport"), 20000);
        limited.write("quit\n");
        QVERIFY(limited.waitForFinished(20000));
        // Passing the limit raises SIGXFSZ, which by default ends a process. A normal exit shows
        // that the program lived through it and got the error from the write instead.
        QCOMPARE(limited.exitStatus(), QProcess::NormalExit);
        QCOMPARE(limited.exitCode(), 0);
        err += limited.readAllStandardError();
        QVERIFY2(QString::fromUtf8(err).contains(QRegularExpression(
                     "Brindock: Failed to set data for 'netgameport': cannot write the new "
                     "copy of .*/user.reg: File too large")),
                 err.constData());
        QCOMPARE(prefix.bytes(), before);
        QCOMPARE(QDir(prefix.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"user.reg"});
    }

    void aFailedWriteIsReported()
    {
        Prefix prefix;
        auto form = makeTestForm(prefix.options());
        QVERIFY(QFile::remove(prefix.userReg()));
        // A folder under the file's name makes both reading and replacing it fail, whatever the
        // user's rights are.
        QVERIFY(QDir().mkdir(prefix.userReg())); // now nothing can be written there
        reg::Backend& registry = form->gameRegistry();
        RegistryAccess reg(registry);
        // Opening the key reports failure by its result and does not throw.
        QVERIFY(!reg.OpenKey("\\Software\\Blizzard Entertainment\\Warcraft III\\String"));
        QVERIFY(QDir().rmdir(prefix.userReg()));
        QFile f(prefix.userReg());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(fixture());
        f.close();
        // The same object works again once a valid file is back, so an earlier failure is not
        // remembered.
        QVERIFY(reg.OpenKey("\\Software\\Blizzard Entertainment\\Warcraft III\\String"));
        // The key is open when the file vanishes. The write must then throw and not make a new
        // user.reg that holds nothing but this key.
        QVERIFY(QFile::remove(prefix.userReg()));
        try {
            reg.WriteString("userlocal", "x");
            QFAIL("a write into a missing file succeeded");
        } catch (const Error& e) {
            QCOMPARE(e.message(), QStringLiteral("Failed to set data for 'userlocal'"));
        }
    }
};

BRINDOCK_GUI_TEST_MAIN(TestSettingsSteps)
#include "test_settings_steps.moc"
