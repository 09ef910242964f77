// The registry access object's own rules, over a backend that keeps its values in memory: which key
// a path names, how a string is read, and the texts of its errors.

#include "base/error.h"
#include "game/registry/registry_access.h"
#include "registry_strings.h"

#include <QTest>
#include <map>

using namespace brindock;

namespace
{

// Values per key path; a key listed in `refused` can be neither opened nor created.
struct MemoryRegistry : reg::Backend {
    // The outer map goes by full key path without a leading backslash, the inner one by value
    // name. Both compare exactly, case included, so a test must spell a name as the code under
    // test passes it on. A whole Lookup is stored, not just a value, so that a failed read can be
    // planted too.
    std::map<std::u16string, std::map<std::u16string, reg::Lookup>> keys;
    std::u16string refused;
    bool writesFail = false;
    // Paths in the order they were asked for, refused ones included; keyPaths compares the whole
    // list.
    QStringList opened;

    // Holds a reference to its registry, which must outlive it, and looks the path up anew at each
    // call, so a value changed after the key was opened is seen.
    struct Key : reg::OpenKey {
        MemoryRegistry& owner;
        std::u16string path;
        Key(MemoryRegistry& o, std::u16string p) : owner(o), path(std::move(p)) {}
        reg::Lookup read(std::u16string_view name) override
        {
            auto& values = owner.keys[path];
            const auto it = values.find(std::u16string(name));
            // A name that is not there gives a default Lookup, the same one that the "missing" row
            // stores.
            return it == values.end() ? reg::Lookup{} : it->second;
        }
        bool write(std::u16string_view name, const reg::Value& value) override
        {
            // Checked before the map is touched, so a failing write leaves the old value in place.
            if (owner.writesFail)
                return false;
            owner.keys[path][std::u16string(name)] = reg::Lookup{reg::Lookup::Status::Found, value};
            return true;
        }
    };
    std::unique_ptr<reg::OpenKey> openKey(std::u16string_view path) override
    {
        opened << QString::fromUtf16(path.data(), qsizetype(path.size()));
        if (path == refused)
            return nullptr;
        // Indexing creates the entry, so opening a key that is not there succeeds with no values
        // in it.
        keys[std::u16string(path)];
        return std::make_unique<Key>(*this, std::u16string(path));
    }
    // Plants a result directly, past Key::write, which can store nothing but found values.
    void put(const std::u16string& key, const std::u16string& name, reg::Lookup lookup)
    {
        keys[key][name] = std::move(lookup);
    }
};

reg::Lookup found(std::uint32_t type, QByteArray bytes)
{
    return reg::Lookup{reg::Lookup::Status::Found,
                       reg::Value{type, std::vector<std::uint8_t>(bytes.begin(), bytes.end())}};
}

// Gives the message of the Error that the step throws, or an empty string when it throws none.
// Other exceptions pass through and fail the test.
QString errorOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const Error& e) {
        return e.message();
    }
    return QString();
}

} // namespace

// QTest::addColumn and QFETCH need the type known to Qt's meta-type system; the macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(brindock::reg::Lookup)

class TestRegistryAccess : public QObject
{
    Q_OBJECT
private slots:
    void readString_data()
    {
        QTest::addColumn<reg::Lookup>("stored");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing") << reg::Lookup{} << ""
                                 << "";
        // The length is given because the literal holds zero bytes: two UTF-16LE units and the
        // terminator make 6 bytes.
        QTest::newRow("REG_SZ") << found(1, QByteArray("h\0i\0\0\0", 6)) << "hi"
                                << "";
        QTest::newRow("REG_EXPAND_SZ unexpanded") << found(2, QByteArray("%\0X\0%\0\0\0", 8)) << "%X%"
                                                  << "";
        QTest::newRow("up to the first zero") << found(1, QByteArray("a\0\0\0b\0\0\0", 8)) << "a"
                                              << "";
        QTest::newRow("no terminator") << found(1, QByteArray("a\0b\0", 4)) << "ab"
                                       << "";
        QTest::newRow("empty REG_SZ") << found(1, {}) << ""
                                      << "";
        // Without data the type does not matter: this reads as empty text, while the same type
        // with four bytes is an error in the next row.
        QTest::newRow("empty REG_DWORD") << found(4, {}) << ""
                                         << "";
        QTest::newRow("REG_DWORD") << found(4, QByteArray("\xde\x17\0\0", 4)) << ""
                                   << "Invalid data type for 'ProgramX'";
        QTest::newRow("REG_MULTI_SZ") << found(7, QByteArray("a\0\0\0\0\0", 6)) << ""
                                      << "Invalid data type for 'ProgramX'";
        QTest::newRow("data not fetched") << reg::Lookup{reg::Lookup::Status::Failed, {}} << ""
                                          << "Failed to get data for 'ProgramX'";
    }
    void readString()
    {
        QFETCH(reg::Lookup, stored);
        QFETCH(QString, text);
        QFETCH(QString, error);
        MemoryRegistry memory;
        memory.put(u"Software\\Game", u"ProgramX", stored);
        RegistryAccess reg(memory);
        QVERIFY(reg.OpenKey("\\Software\\Game"));
        QString got;
        // When ReadString throws, the assignment does not happen and got stays empty, which is why
        // the error rows expect an empty text.
        QCOMPARE(errorOf([&] { got = reg.ReadString("ProgramX"); }), error);
        QCOMPARE(got, text);
    }

    void writes()
    {
        MemoryRegistry memory;
        RegistryAccess reg(memory);
        QVERIFY(reg.OpenKey("\\Software\\Game\\Gameplay"));
        reg.WriteInteger("netgameport", 6110);
        // U+00E9 takes one UTF-16 unit and U+1F600 a surrogate pair, so this covers text outside
        // the basic plane as well.
        reg.WriteString("userlocal", QString::fromUtf8("\xc3\xa9\xf0\x9f\x98\x80"));
        const auto& values = memory.keys[u"Software\\Game\\Gameplay"];
        QCOMPARE(values.at(u"netgameport"), (reg::Lookup{reg::Lookup::Status::Found, reg::dwordValue(6110)}));
        QCOMPARE(values.at(u"userlocal"),
                 (reg::Lookup{reg::Lookup::Status::Found, reg::stringValue(u"\u00e9\U0001F600")}));
        memory.writesFail = true;
        QCOMPARE(errorOf([&] { reg.WriteInteger("netgameport", 6112); }),
                 QStringLiteral("Failed to set data for 'netgameport'"));
        QCOMPARE(errorOf([&] { reg.WriteString("userlocal", "x"); }),
                 QStringLiteral("Failed to set data for 'userlocal'"));
    }

    void keyPaths()
    {
        MemoryRegistry memory;
        memory.refused = u"Software\\Locked";
        RegistryAccess reg(memory);
        QVERIFY(!reg.OpenKey("\\Software\\Locked")); // no error, just false
        QVERIFY(reg.OpenKey("\\Software\\Game\\"));
        QVERIFY(reg.OpenKey("String")); // below the open key
        QVERIFY(reg.OpenKey("\\Other"));
        // The backend sees paths without the leading or trailing backslash. "String" has no
        // leading one and is joined to the key opened before it, while "\Other" starts from the
        // root again.
        QCOMPARE(memory.opened,
                 QStringList({"Software\\Locked", "Software\\Game", "Software\\Game\\String", "Other"}));
        reg.CloseKey();
        QCOMPARE(reg.ReadString("x"), QString()); // no key open: nothing to read
        QCOMPARE(errorOf([&] { reg.WriteString("x", "y"); }), QStringLiteral("Failed to set data for 'x'"));
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc include below belongs to it,
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRegistryAccess)
#include "test_registry_access.moc"
