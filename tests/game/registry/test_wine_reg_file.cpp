// The text model of Wine's user.reg: reading what wineserver writes, and edits that change only what
// they must.

#include "game/registry/wine_reg_file.h"
#include "game/registry/wine_reg_text.h"
#include "registry_strings.h"

#include <QFile>
#include <QTest>

Q_DECLARE_METATYPE(brindock::reg::Value)

using namespace brindock;
using namespace brindock::winereg;

namespace
{

// Key lines carry this in whole seconds, 1797805647, and #time= lines carry it with the 123 ms
// included.
const qint64 kNow = 1797805647123; // ms since 1970

// qFatal ends the run, so a missing fixture cannot pass for an empty file.
QByteArray freshUserReg()
{
    QFile f(qEnvironmentVariable("BRINDOCK_SOURCE_DIR") + "/tests/game/registry/data/wine8-fresh-user.reg");
    if (!f.open(QIODevice::ReadOnly))
        qFatal("fixture missing");
    return f.readAll();
}

// Four lines with no blank line after them, so callers put "\n" before the first section. The
// fixture must begin with the same bytes: editsChangeOnlyTheirLines checks that an edited copy
// still starts with them.
QByteArray header()
{
    return "WINE REGISTRY Version 2\n;; All keys relative to "
           "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n";
}

// A REG_SZ value that includes its terminator: even sz("") is written as @="", while raw(1, {})
// has no data at all and is written as hex(1): instead.
reg::Value sz(const QString& s)
{
    return reg::stringValue(std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())));
}

// Takes the bytes as they are and adds no terminator, so that unterminated and zero-length strings
// can be built.
reg::Value raw(std::uint32_t type, QByteArray bytes)
{
    return reg::Value{type, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

const QStringList kWc3{"Software", "Blizzard Entertainment", "Warcraft III"};
const QStringList kGameplay{"Software", "Blizzard Entertainment", "Warcraft III", "Gameplay"};

// Lines of b that are not in a, in order (a crude diff: the edits here only add or replace lines).
QList<QByteArray> addedLines(const QByteArray& a, const QByteArray& b)
{
    // A line counts as present if it stands anywhere in a, so added blank lines do not show up in
    // the result. Tests that care about blank lines compare the whole bytes instead.
    QList<QByteArray> la = a.split('\n'), lb = b.split('\n'), added;
    for (const auto& l : lb)
        if (!la.contains(l))
            added << l;
    return added;
}

} // namespace

// The tests parse a small file, edit it at the fixed time kNow and compare the bytes, so the time
// stamps in the expected text are exact. Reading a value back shows that the model agrees with its
// own output.
class TestWineRegFile : public QObject
{
    Q_OBJECT
private slots:
    void refusesWhatWineRefuses_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("wine's own") << freshUserReg() << true;
        QTest::newRow("crlf") << QByteArray("WINE REGISTRY Version 2\r\n") << true;
        // The version line must be the very first bytes of the file, so a byte order mark makes it
        // invalid.
        QTest::newRow("bom") << QByteArray("\xef\xbb\xbfWINE REGISTRY Version 2\n") << false;
        QTest::newRow("version 1") << QByteArray("WINE REGISTRY Version 1\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void refusesWhatWineRefuses()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(RegFile::parse(bytes).has_value(), valid);
    }

    // Value lines as wineserver 8 wrote them (tests/game/registry/data and wine-registry notes), read back.
    void readsWineValueLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("type");
        QTest::addColumn<QByteArray>("data");
        // Appends the two zero bytes of the terminator. The size comes from the string and not
        // from a search for a zero, so the inner zeros of the "multi" row are kept.
        auto u16 = [](const QString& s) {
            return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2) + QByteArray(2, 0);
        };
        QTest::newRow("sz") << QByteArray(
                                   "\"sz\"=\"C:\\\\Program Files\\\\Warcraft III\\\\Frozen Throne.exe\"")
                            << "sz" << 1u << u16("C:\\Program Files\\Warcraft III\\Frozen Throne.exe");
        // A \x escape takes up to four hex digits. \xf6 ends early at the next backslash, but
        // \x00df needs all four because the "e" after it would be read as a digit; likewise
        // \x00e91 is U+00E9 followed by "1". The emoji comes as two escapes, one for each
        // surrogate.
        QTest::newRow("non-ascii escapes")
            << QByteArray("\"nonascii\"=\"Gr\\xf6\\x00dfe \\x20ac \\xd83d\\xde00 \\x00e91\"") << "nonascii"
            << 1u
            << u16(QString::fromUtf8("Gr\xc3\xb6\xc3\x9f"
                                     "e \xe2\x82\xac \xf0\x9f\x98\x80 \xc3\xa9"
                                     "1"));
        QTest::newRow("raw utf-8") << QByteArray("\"n\"=\"Gr\xc3\xb6\xc3\x9f"
                                                 "e\"")
                                   << "n" << 1u
                                   << u16(QString::fromUtf8("Gr\xc3\xb6\xc3\x9f"
                                                            "e"));
        QTest::newRow("c escapes") << QByteArray("\"ctrl\"=\"tab\\there\\nnewline\"") << "ctrl" << 1u
                                   << u16("tab\there\nnewline");
        // The name is escaped like the text, so a quote inside it does not end it.
        QTest::newRow("quotes") << QByteArray(
                                       "\"quote\\\"name\"=\"he said \\\"hi\\\" \\\\ back\\\\\\\\slash\"")
                                << "quote\"name" << 1u << u16("he said \"hi\" \\ back\\\\slash");
        // \x41 and the octal \101 both give "A", and an unknown escape such as \q gives the letter
        // itself.
        QTest::newRow("lenient escapes")
            << QByteArray("\"l\"=\"a\\tb\\x41\\101\\q\"") << "l" << 1u << u16("a\tbAAq");
        // The sign @ stands for the key's default value, whose name is empty.
        QTest::newRow("default") << QByteArray("@=\"default value\"") << "" << 1u << u16("default value");
        QTest::newRow("expand") << QByteArray("\"expand\"=str(2):\"%USERPROFILE%\\\\x\"") << "expand" << 2u
                                << u16("%USERPROFILE%\\x");
        QTest::newRow("str:") << QByteArray("\"s\"=str:\"x\"") << "s" << 1u << u16("x");
        // The text already ends in a zero and reading adds the terminator, which gives the two
        // closing zeros of a REG_MULTI_SZ.
        QTest::newRow("multi") << QByteArray("\"multi\"=str(7):\"one\\0two\\0\"") << "multi" << 7u
                               << u16(QString("one") + QChar(0) + "two" + QChar(0));
        QTest::newRow("dword") << QByteArray("\"dw\"=dword:000017e0") << "dw" << 4u
                               << QByteArray("\xe0\x17\0\0", 4);
        // Fewer than eight digits are accepted; the value still has four bytes, lowest first.
        QTest::newRow("short dword") << QByteArray("\"dw\"=dword:7") << "dw" << 4u
                                     << QByteArray("\x07\0\0\0", 4);
        QTest::newRow("spaces around =")
            << QByteArray("  \"indented\" = dword:17e0") << "indented" << 4u << QByteArray("\xe0\x17\0\0", 4);
        QTest::newRow("binary") << QByteArray("\"bin\"=hex:00,01,02") << "bin" << 3u
                                << QByteArray("\0\1\2", 3);
        QTest::newRow("empty binary") << QByteArray("\"binempty\"=hex:") << "binempty" << 3u << QByteArray();
        // The hex form keeps the bytes as they are: no terminator is added, even though type 1 is
        // a string.
        QTest::newRow("unterminated sz")
            << QByteArray("\"u\"=hex(1):41,00,42,00") << "u" << 1u << QByteArray("A\0B\0", 4);
        // The type number in the brackets is hexadecimal, so b is 11.
        QTest::newRow("qword") << QByteArray("\"qw\"=hex(b):f0,de,bc,9a,78,56,34,12") << "qw" << 0xbu
                               << QByteArray("\xf0\xde\xbc\x9a\x78\x56\x34\x12");
        // A backslash at the end of the line carries the data on to the next one, and the indent
        // there is skipped.
        QTest::newRow("wrapped hex") << QByteArray("\"w\"=hex:00,01,\\\n  02,03") << "w" << 3u
                                     << QByteArray("\0\1\2\3", 4);
        // A line with a readable name and unreadable data still counts as a value, with type 0 and
        // no bytes, and is not dropped.
        QTest::newRow("malformed is empty none")
            << QByteArray("\"bad\"=str(1):\"x\"") << "bad" << 0u << QByteArray();
        QTest::newRow("blank after hex: is malformed")
            << QByteArray("\"h\"=hex: 01,02") << "h" << 0u << QByteArray();
    }
    void readsWineValueLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, name);
        QFETCH(uint, type);
        QFETCH(QByteArray, data);
        const auto file =
            RegFile::parse(header() + "\n[Software\\\\T] 1797801453\n#time=1dd90c78785a99e\n" + line + "\n");
        QVERIFY(file);
        // The path is asked for in lower case and the name in upper case, so each row also checks
        // that lookups ignore case.
        QCOMPARE(file->value({"software", "t"}, name.toUpper()), raw(type, data));
    }

    // What wineserver writes for a value, line for line.
    void writesLikeWine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<reg::Value>("value");
        QTest::addColumn<QString>("line");
        QTest::newRow("sz") << "ProgramX" << sz("C:\\Games\\war3.exe")
                            << "\"ProgramX\"=\"C:\\\\Games\\\\war3.exe\"";
        // The writer picks the short escape only where the next character cannot be taken for a
        // hex digit: \xf6 stands before a backslash, while U+00DF before "e" and U+00E9 before "1"
        // are padded to four digits.
        QTest::newRow("non-ascii") << "n"
                                   << sz(QString::fromUtf8("Gr\xc3\xb6\xc3\x9f"
                                                           "e \xe2\x82\xac \xf0\x9f\x98\x80 \xc3\xa9"
                                                           "1"))
                                   << "\"n\"=\"Gr\\xf6\\x00dfe \\x20ac \\xd83d\\xde00 \\x00e91\"";
        // Octal escapes follow the same rule: character 1 before "7" is padded to \001, giving
        // \0017, but before "x" it is just \1. Characters with a letter escape use that: \e for 27
        // and \t for the tab.
        QTest::newRow("controls") << "c"
                                  << sz(QString("a") + QChar(1) + "7" + QChar(1) + "x" + QChar(27) + "\t\"")
                                  << "\"c\"=\"a\\0017\\1x\\e\\t\\\"\"";
        QTest::newRow("del raw") << "d" << sz(QString(QChar(0x7f))) << "\"d\"=\"\x7f\"";
        QTest::newRow("dword") << "netgameport" << reg::dwordValue(6110) << "\"netgameport\"=dword:000017de";
        QTest::newRow("default") << "" << sz("") << "@=\"\"";
        QTest::newRow("expand") << "e" << raw(2, QByteArray("%\0x\0\0\0", 6)) << "\"e\"=str(2):\"%x\"";
        // A quoted string would come back with a terminator that the value does not have, so data
        // without one is written as hex bytes.
        QTest::newRow("unterminated") << "u" << raw(1, QByteArray("A\0B\0", 4)) << "\"u\"=hex(1):41,00,42,00";
        QTest::newRow("zero length sz") << "z" << raw(1, {}) << "\"z\"=hex(1):";
        QByteArray long64;
        for (int i = 0; i < 64; ++i)
            long64.append(char(i));
        // The prefix "binlong"=hex: takes 14 characters and 21 bytes at three characters each take
        // 63, so the backslash is the 78th. A continued line has a two-space indent and room for
        // 25 bytes: 2 + 75 + 1 is 78 again.
        QTest::newRow("wrapped at 78")
            << "binlong" << raw(3, long64)
            << "\"binlong\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,\\\n"
               "  15,16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,\\\n"
               "  2e,2f,30,31,32,33,34,35,36,37,38,39,3a,3b,3c,3d,3e,3f";
    }
    void writesLikeWine()
    {
        QFETCH(QString, name);
        QFETCH(reg::Value, value);
        QFETCH(QString, line);
        // The line end passed in is used between wrapped lines; the last line gets none.
        QCOMPARE(valueLines(name, value, "\n"), line);
        // and reads back as the same value
        auto file = RegFile::parse(header());
        // The key is not in the file yet, so this also goes through the creation of its section.
        QVERIFY(file->setValue({"Software", "T"}, name, value, kNow));
        QCOMPARE(RegFile::parse(file->bytes())->value({"Software", "T"}, name), value);
    }

    void keyPathsAreEscaped()
    {
        // Brackets inside a name are escaped, or the first closing one would end the path.
        // Backslashes are doubled, both those within a name and those between names.
        QCOMPARE(keyLine({"Software", "Sub [br]ackets", "a\\b"}, 5),
                 QString("[Software\\\\Sub \\[br\\]ackets\\\\a\\\\b] 5"));
        QCOMPARE(parseKeyLine(QString("[Software\\\\Sub \\[br\\]ackets] 5")),
                 QStringList({"Software", "Sub [br]ackets"}));
        // The stamp counts 100 ns steps since 1601, in hex. Time 0 gives the distance to 1970, and
        // each millisecond adds 10000 steps, so the three digits below the second are kept.
        QCOMPARE(timeOption(0), QString("#time=19db1ded53e8000"));
        QCOMPARE(timeOption(1797801453001), QString("#time=1dd90c787127b90"));
    }

    // Every byte that an edit does not change stays; the file stays in Wine's own order.
    void editsChangeOnlyTheirLines_data()
    {
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<reg::Value>("value");
        QTest::addColumn<QList<QByteArray>>("added");
        // The new section gets a #time= line as well; it is not listed here because the test takes
        // stamp lines out before comparing.
        QTest::newRow("new key and value")
            << kGameplay << "netgameport" << reg::dwordValue(6110)
            << QList<QByteArray>{
                   "[Software\\\\Blizzard Entertainment\\\\Warcraft III\\\\Gameplay] 1797805647",
                   "\"netgameport\"=dword:000017de"};
        QTest::newRow("value in an existing key")
            << QStringList{"Environment"} << "brindock" << sz("x") << QList<QByteArray>{"\"brindock\"=\"x\""};
    }
    void editsChangeOnlyTheirLines()
    {
        QFETCH(QStringList, path);
        QFETCH(QString, name);
        QFETCH(reg::Value, value);
        QFETCH(QList<QByteArray>, added);
        const QByteArray before = freshUserReg();
        auto file = RegFile::parse(before);
        QVERIFY(file->setValue(path, name, value, kNow));
        const QByteArray after = file->bytes();
        QList<QByteArray> got = addedLines(before, after);
        // the time stamp of an existing key moves with its change
        got.removeIf([](const QByteArray& l) {
            // Removes the new key line of [Environment] and any #time= line for kNow. A new
            // section's own key line stays in the list.
            return l == "[Environment] 1797805647" || l == timeOption(kNow).toUtf8();
        });
        QCOMPARE(got, added);
        // nothing else went missing: every old line is still there, in the same order
        QList<QByteArray> kept = after.split('\n');
        // Leaves from the new file the lines that the old one had, and below from the old file the
        // lines that are still there. The two lists are equal only if the surviving lines kept
        // their order and number. Blank lines are left out, because a new section brings its own.
        kept.removeIf([&](const QByteArray& l) { return l.isEmpty() || !before.split('\n').contains(l); });
        QList<QByteArray> old = before.split('\n');
        old.removeIf([&](const QByteArray& l) { return l.isEmpty() || !after.split('\n').contains(l); });
        QCOMPARE(kept, old);
        QVERIFY(after.startsWith(header()));
        QCOMPARE(RegFile::parse(after)->value(path, name), value);
    }

    void newKeyGoesInWinesOrderWithBlankLines()
    {
        // Order ignores case: "b" goes between "A" and "C", though by character code it would come
        // after both.
        auto file =
            RegFile::parse(header() + "\n[Software\\\\A] 1\n\"a\"=\"1\"\n\n[Software\\\\C] 1\n\"c\"=\"1\"\n");
        QVERIFY(file->createKey({"Software", "b", "x"}, kNow));
        // The new section ends with a blank line of its own, so there is one blank line on either
        // side of it, and the sections around it keep their bytes.
        QCOMPARE(file->bytes(), header() +
                                    "\n[Software\\\\A] 1\n\"a\"=\"1\"\n\n[Software\\\\b\\\\x] 1797805647\n" +
                                    timeOption(kNow).toUtf8() + "\n\n[Software\\\\C] 1\n\"c\"=\"1\"\n");
        QVERIFY(!file->createKey({"SOFTWARE", "B", "X"}, kNow));
        // No section is named Software\b, but the one for Software\b\x implies it, so nothing is
        // created and hasKey reports it as present.
        QVERIFY(!file->createKey({"software", "b"}, kNow)); // exists through its child
        QVERIFY(file->hasKey({"Software", "B"}));
    }

    void newKeyBelowAnExistingOneKeepsItsSpelling()
    {
        auto file = RegFile::parse(
            header() + "\n[software\\\\blizzard entertainment\\\\Warcraft III] 1\n\"ProgramX\"=\"x\"\n");
        // The section for Gameplay is new, and the part of its path that the file already has is
        // copied from there: "software" stays in lower case although kGameplay says "Software".
        QVERIFY(file->setValue(kGameplay, "netgameport", reg::dwordValue(6112), kNow));
        QVERIFY(file->bytes().contains("[software\\\\blizzard entertainment\\\\Warcraft III\\\\Gameplay] "));
    }

    void valueIsReplacedInPlaceAndCaseIsKept()
    {
        // The old value is wrapped over two lines, and both have to go: a leftover "42,00" line
        // would be a stray one.
        const QByteArray text = header() +
                                "\n[Software\\\\T] 1600000000\n#time=1d689c921a68000\n\"Alpha\"=\"1\"\n"
                                "\"NetGamePort\"=hex(1):41,00,\\\n  42,00\n\"zeta\"=\"2\"\n";
        auto file = RegFile::parse(text);
        QVERIFY(file->setValue({"software", "t"}, "netgameport", reg::dwordValue(6112), kNow));
        // The key line keeps the file's spelling, Software\T, though the call said software\t. The
        // value line takes the caller's spelling of the name and stays between Alpha and zeta.
        QCOMPARE(file->bytes(), header() + "\n[Software\\\\T] 1797805647\n" + timeOption(kNow).toUtf8() +
                                    "\n\"Alpha\"=\"1\"\n\"netgameport\"=dword:000017e0\n\"zeta\"=\"2\"\n");
        // the same value again changes nothing, not even the time stamp
        QVERIFY(!file->setValue({"Software", "T"}, "NETGAMEPORT", reg::dwordValue(6112), kNow + 5000));
    }

    void newValueGoesInNameOrder()
    {
        auto file = RegFile::parse(
            header() + "\n[Software\\\\T] 1\n#time=1\n\"b\"=\"1\"\n\"d\"=\"1\"\n\n[Software\\\\U] 1\n");
        // Added out of order on purpose: "C" belongs between "b" and "d" whatever its case, and
        // "a" before "b". Neither may end up below the blank line that closes the section.
        QVERIFY(file->setValue({"Software", "T"}, "C", sz("x"), kNow));
        QVERIFY(file->setValue({"Software", "T"}, "a", sz("x"), kNow));
        // mid(6) cuts off the "#time=" that the text before it has already supplied.
        QVERIFY(file->bytes().contains(
            "#time=" + timeOption(kNow).mid(6).toUtf8() +
            "\n\"a\"=\"x\"\n\"b\"=\"1\"\n\"C\"=\"x\"\n\"d\"=\"1\"\n\n[Software\\\\U] 1\n"));
    }

    // A key may have several sections; wineserver merges them and a later line wins.
    void laterDuplicateWins()
    {
        auto file = RegFile::parse(
            header() + "\n[Software\\\\T] 1\n\"v\"=\"old\"\n\n[software\\\\t] 1\n\"V\"=\"new\"\n");
        QCOMPARE(file->value({"Software", "T"}, "v"), sz("new"));
        // The edit has to reach the line that wins, in the second section. Changing the first one
        // would leave "new" in force and lose the write.
        QVERIFY(file->setValue({"Software", "T"}, "v", sz("newer"), kNow));
        QVERIFY(file->bytes().contains("\"v\"=\"old\"\n"));
        QCOMPARE(file->value({"Software", "T"}, "v"), sz("newer"));
    }

    // The time stamp of a changed key is set in its header line and in a #time= line among the lines
    // right below it; lines that are neither are looked at and kept as they are.
    void changedKeyKeepsTheLinesBelowItsHeader_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        // There is no time after the bracket. The first row uses it like that and expects the time
        // to be added, but no #time= line, since there was none. The new value goes above the
        // stray quote, which stays last and still without a line end.
        const QByteArray gameplay = "[Software\\\\Blizzard Entertainment\\\\Warcraft III\\\\Gameplay]";
        // Found under AddressSanitizer: the line below the header was read after it had been freed.
        QTest::newRow("stray quote, no final line end (84 bytes)")
            << QByteArray("WINE REGISTRY Version 2\n" + gameplay + "\n\"")
            << QByteArray("WINE REGISTRY Version 2\n" + gameplay +
                          " 1797805647\n\"netgameport\"=dword:000017de\n\"");
        // The indented line is recognised as the time stamp and replaced where it stands, without
        // its indent; a second #time= line is not added.
        QTest::newRow("indented time")
            << QByteArray("WINE REGISTRY Version 2\n" + gameplay + " 1\n  #time=1\n\"a\"=\"x\"\n")
            << QByteArray("WINE REGISTRY Version 2\n" + gameplay + " 1797805647\n" +
                          timeOption(kNow).toUtf8() + "\n\"a\"=\"x\"\n\"netgameport\"=dword:000017de\n");
    }
    void changedKeyKeepsTheLinesBelowItsHeader()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        auto file = RegFile::parse(before);
        QVERIFY(file);
        QVERIFY(file->setValue(kGameplay, "netgameport", reg::dwordValue(6110), kNow));
        // The whole file is compared, so a line that was lost, doubled or moved would show.
        QCOMPARE(file->bytes(), after);
        QCOMPARE(file->value(kGameplay, "netgameport"), reg::dwordValue(6110));
    }

    // Found by fuzzing: a key line was decoded and encoded again to set its time, so a byte that is no
    // UTF-8 (a hand-edited Latin-1 name) became U+FFFD and wineserver saw another key.
    void changedKeyLineKeepsItsBytes()
    {
        // A lone \xe9 is "é" in Latin-1 but not valid UTF-8.
        const QByteArray key = "[Software\\\\Caf\xe9]";
        auto file = RegFile::parse("WINE REGISTRY Version 2\n" + key + " 5\n#time=1\n\"a\"=\"x\"\n");
        QVERIFY(file);
        // Decoding turns the bad byte into U+FFFD, so this is the path under which the key is
        // found. The written line must still hold the original byte.
        const QStringList path{"Software", QStringLiteral("Caf\uFFFD")};
        QVERIFY(file->setValue(path, "a", sz("y"), kNow));
        QCOMPARE(file->bytes(), "WINE REGISTRY Version 2\n" + key + " 1797805647\n" +
                                    timeOption(kNow).toUtf8() + "\n\"a\"=\"y\"\n");
    }

    // Found by fuzzing: a new value placed after a hex value cut off after its backslash became more of
    // that value's data, so the write was lost though it was told as done.
    void newValueIsNotTakenIntoACutOffHexValue()
    {
        const QByteArray gameplay = "[Software\\\\Blizzard Entertainment\\\\Warcraft III\\\\Gameplay] 1\n";
        // The file ends right after the continuation, so whatever line is put below would be read
        // as more hex data.
        const QByteArray cutOff = "\"a\"=hex:01,02,\\\n";
        auto file = RegFile::parse("WINE REGISTRY Version 2\n" + gameplay + cutOff);
        QVERIFY(file);
        // Taken before the edit and compared after it, so the test does not depend on how a
        // cut-off value is read, only that it stays the same.
        const auto a = file->value(kGameplay, "a");
        QVERIFY(file->setValue(kGameplay, "netgameport", reg::dwordValue(6110), kNow));
        auto reread = RegFile::parse(file->bytes());
        QVERIFY(reread);
        QCOMPARE(reread->value(kGameplay, "netgameport"), reg::dwordValue(6110));
        QCOMPARE(reread->value(kGameplay, "a"), a);
        // By name "a" comes before "netgameport", but here the new line has to go above it, and
        // the cut-off value stays at the very end.
        QVERIFY(file->bytes().endsWith("\"netgameport\"=dword:000017de\n" + cutOff));
    }

    void keepsCrlfAndAFileWithoutFinalLineEnd()
    {
        auto crlf =
            RegFile::parse("WINE REGISTRY Version 2\r\n\r\n#arch=win64\r\n\r\n[A] 1\r\n\"x\"=\"1\"\r\n");
        QVERIFY(crlf->setValue({"A"}, "y", sz("2"), kNow));
        QVERIFY(crlf->createKey({"B"}, kNow));
        // Once each CRLF pair is removed, a line feed that is left would come from a line written
        // with the wrong end. Both edits above add lines, so both are covered.
        QVERIFY(!crlf->bytes().replace("\r\n", "").contains('\n'));
        QCOMPARE(crlf->value({"A"}, "x"), sz("1"));
        QCOMPARE(crlf->value({"A"}, "y"), sz("2"));

        // The last line has no line end. createKey must supply it before the blank line and the
        // new section, or the key line would run on from the value.
        auto open = RegFile::parse("WINE REGISTRY Version 2\n\n[A] 1\n\"x\"=\"1\"");
        QVERIFY(open->createKey({"B"}, kNow));
        QVERIFY(open->bytes().startsWith("WINE REGISTRY Version 2\n\n[A] 1\n\"x\"=\"1\"\n\n[B] "));
        QCOMPARE(open->value({"A"}, "x"), sz("1"));
    }
};

QTEST_GUILESS_MAIN(TestWineRegFile)
#include "test_wine_reg_file.moc"
