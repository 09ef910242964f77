// lan-peer: the two LAN peers of the game, for tests and benchmarks. See README.md.
#include "event_log.h"
#include "local_game.h"
#include "remote_host.h"
#include "stdin_commands.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

using namespace lanpeer;

namespace
{

// Ends the process with code 2 for bad arguments, which main keeps apart from the 3 it returns
// when a role cannot start. Because it never returns, the helpers below can go straight on to use
// the value they have just tested.
[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "lan-peer: %s\n", qPrintable(message));
    std::exit(2);
}

// Base 0 lets the text choose its own base, so 26 and 0x1A give the same value, while a leading
// zero means octal and 010 gives 8. The caller's max has to fit the type it casts the result to,
// since that cast is not checked again.
quint64 number(const QCommandLineParser& parser, const QString& name, quint64 max)
{
    bool ok = false;
    const quint64 value = parser.value(name).toULongLong(&ok, 0);
    // Zero passes here. A caller that needs a lower bound has to test it itself, as main does for
    // the echo options.
    if (!ok || value > max)
        fail(
            QStringLiteral("--%1: not a number from 0 to %2: %3").arg(name).arg(max).arg(parser.value(name)));
    return value;
}

// Bytes with an optional K, M or G (1024-based) suffix.
qint64 size(const QCommandLineParser& parser, const QString& name)
{
    // Upper case first, so the suffix tests below need only one spelling: 4MiB becomes 4MIB, then
    // 4M, then the number 4 with a unit of 1048576, which gives 4194304.
    QString text = parser.value(name).trimmed().toUpper();
    if (text.endsWith(QLatin1String("IB")))
        text.chop(2);
    // A unit of 1 also means that no suffix was found, and then nothing is cut from the text. A
    // form like 4MB matches none of the letters, stays whole and is refused by the number parser.
    qint64 unit = 1;
    if (text.endsWith(QLatin1Char('K')))
        unit = 1024;
    else if (text.endsWith(QLatin1Char('M')))
        unit = 1024 * 1024;
    else if (text.endsWith(QLatin1Char('G')))
        unit = 1024 * 1024 * 1024;
    if (unit != 1)
        text.chop(1);
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Zero is a valid size: with --bulk-bytes 0 this side sends nothing and only receives.
    if (!ok || value < 0)
        fail(QStringLiteral("--%1: not a size: %2").arg(name, parser.value(name)));
    return value * unit;
}

// For options whose text must parse. Callers without a default test isSet first, as an absent
// option would arrive here as an empty string.
Endpoint endpointOption(const QCommandLineParser& parser, const QString& name)
{
    const auto endpoint = parseEndpoint(parser.value(name));
    if (!endpoint)
        fail(QStringLiteral("--%1: not ADDRESS:PORT: %2").arg(name, parser.value(name)));
    return *endpoint;
}

QByteArray hexOption(const QCommandLineParser& parser, const QString& name)
{
    const QByteArray text = parser.value(name).toLatin1();
    const QByteArray bytes = QByteArray::fromHex(text);
    // fromHex skips characters that are not hex digits instead of reporting them, so the result is
    // turned back into text and compared. "f7 2f" comes back as "f72f" and is refused, and so is
    // an odd digit count, where "f72" comes back as "0f72". Upper case digits pass because the
    // text is lowered first.
    if (bytes.toHex() != text.toLower())
        fail(QStringLiteral("--%1: not hex bytes").arg(name));
    return bytes;
}

ExchangeMode modeOption(const QCommandLineParser& parser, const QString& name)
{
    const auto mode = parseExchangeMode(parser.value(name));
    if (!mode)
        fail(QStringLiteral("--%1: echo, script, bulk or sink: %2").arg(name, parser.value(name)));
    return *mode;
}

} // namespace

// Reads the options of both roles with one parser, fills the option struct of the chosen role and
// runs that role on the event loop. The exit code is 2 for bad arguments, 3 when start() fails,
// and otherwise what the event loop returns.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lan-peer"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A simulated local game or remote host of the game's LAN"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("role"), QStringLiteral("local-game or remote-host"));
    // Without a valueName the option is a plain flag. Without a defaultValue its value reads as an
    // empty string when it is not given, so the code below tests isSet before it parses such an
    // option.
    const auto opt = [&](const char* name, const char* help, const char* valueName = nullptr,
                         const char* defaultValue = nullptr) {
        QCommandLineOption option(QString::fromLatin1(name), QString::fromLatin1(help));
        if (valueName)
            option.setValueName(QString::fromLatin1(valueName));
        if (defaultValue)
            option.setDefaultValue(QString::fromLatin1(defaultValue));
        parser.addOption(option);
    };
    // both roles
    opt("bind", "UDP (and TCP) address:port to bind (local-game 127.0.0.1:6112, remote-host 127.0.0.2:6112)",
        "addr:port");
    opt("product", "product: PX3W, 3RAW, tft, roc or 8 hex digits", "code", "PX3W");
    opt("version", "minor patch number of the game", "n", "26");
    opt("echo-count", "echo: messages the client sends", "n", "100");
    opt("echo-size", "echo: bytes per message", "n", "64");
    opt("bulk-bytes", "bulk: bytes this side sends (K, M, G suffixes)", "size", "1M");
    opt("bulk-expect", "bulk: bytes expected from the peer (default: --bulk-bytes)", "size");
    opt("seed", "bulk: seed of this side's stream (local-game 1, remote-host 2)", "n");
    opt("peer-seed", "bulk: seed of the peer's stream (local-game 2, remote-host 1)", "n");
    opt("read-rate", "take at most this many bytes per second from a TCP connection (slow reader)", "size");
    opt("close-when-done", "close the connection when its exchange is done (default for local-game)");
    opt("keep-open", "leave the connection open when its exchange is done");
    opt("exit-when-done", "end the process when a connection ends (exit 0 when its exchange succeeded)");
    // local-game
    opt("search-counter", "local-game: host counter written into the search game answer", "n", "0");
    opt("no-answer", "local-game: do not answer refresh/create game; remote-host: do not answer searches");
    opt("answer-hex", "local-game: send these bytes in place of the search game answer", "hex");
    opt("join", "local-game: join the listed game by itself with this exchange (echo, script, bulk, sink)",
        "mode");
    opt("join-after", "local-game: join after this many game infos", "n", "1");
    opt("join-to", "local-game: connect here in place of the game info's sender and port", "addr:port");
    // remote-host
    opt("name", "remote-host: game name", "text", "Brindock Test Game");
    opt("slots-total", "remote-host: slots total", "n", "12");
    opt("slots-used", "remote-host: slots used", "n", "1");
    opt("slots-available", "remote-host: slots available", "n", "11");
    opt("flags", "remote-host: game flags", "n", "9");
    opt("host-counter", "remote-host: host counter in the game info", "n", "1");
    opt("entry-key", "remote-host: entry key in the game info", "n", "305419896");
    opt("uptime", "remote-host: seconds since creation", "n", "10");
    opt("tcp-port", "remote-host: TCP port written into the game info (default: the bound port)", "n");
    opt("map", "remote-host: map path in the settings", "path", "Maps\\FrozenThrone\\(4)TwistedMeadows.w3x");
    opt("host-name", "remote-host: host player's name in the settings", "text", "Host");
    opt("gameinfo-hex", "remote-host: send these bytes in place of the built game info", "hex");
    opt("push-to", "remote-host: send the game info to addr:port unasked", "addr:port");
    opt("push-interval", "remote-host: repeat --push-to every n ms (0: once)", "ms", "0");
    opt("tcp", "remote-host: exchange on accepted connections (echo, script, bulk, sink)", "mode", "echo");
    opt("tcp-start", "remote-host: begin sending on 'accept' or on the first 'data'", "when", "data");
    opt("no-tcp", "remote-host: do not listen on TCP");
    // Prints help or reports an unknown option and exits by itself, so every option must be added
    // before this call. An option of the other role is accepted but has no effect.
    parser.process(app);

    const QStringList roles = parser.positionalArguments();
    if (roles.size() != 1)
        fail(QStringLiteral("give one role: local-game or remote-host"));
    const QString role = roles.first();
    // Settled before the exchange options are read, since the default seeds and the closing rule
    // depend on the role.
    const bool isLocal = role == QLatin1String("local-game");
    if (!isLocal && role != QLatin1String("remote-host"))
        fail(QStringLiteral("unknown role: ") + role);

    const auto product = w3gs::parseProduct(parser.value(QStringLiteral("product")));
    if (!product)
        fail(QStringLiteral("--product: PX3W, 3RAW, tft, roc or 8 hex digits"));
    // The limit is the largest quint32, so the cast loses nothing.
    const auto version = quint32(number(parser, QStringLiteral("version"), 0xFFFFFFFFu));

    ExchangeOptions exchange;
    exchange.echoCount = int(number(parser, QStringLiteral("echo-count"), 100000000));
    exchange.echoSize = int(number(parser, QStringLiteral("echo-size"), 16 * 1024 * 1024));
    // number() lets 0 through. An empty echo message would send no bytes, so no reply would ever
    // come back to move the client on.
    if (exchange.echoCount < 1 || exchange.echoSize < 1)
        fail(QStringLiteral("--echo-count and --echo-size must be at least 1"));
    exchange.bulkBytes = size(parser, QStringLiteral("bulk-bytes"));
    // -1 marks the option as not given, and TcpExchange then takes bulkBytes in its place. An
    // explicit 0 is kept and means that nothing is expected.
    exchange.bulkExpect =
        parser.isSet(QStringLiteral("bulk-expect")) ? size(parser, QStringLiteral("bulk-expect")) : -1;
    // The defaults mirror each other: the local game sends with seed 1 and expects 2, the remote
    // host sends with 2 and expects 1. Giving one side --seed 7 means giving the other --peer-seed
    // 7, or its check of the stream fails.
    exchange.seed = parser.isSet(QStringLiteral("seed")) ? number(parser, QStringLiteral("seed"), ~0ull)
                                                         : (isLocal ? 1 : 2);
    exchange.peerSeed = parser.isSet(QStringLiteral("peer-seed"))
                            ? number(parser, QStringLiteral("peer-seed"), ~0ull)
                            : (isLocal ? 2 : 1);
    // 0 means no limit: data is then taken as soon as it arrives instead of on a timer.
    exchange.readRate =
        parser.isSet(QStringLiteral("read-rate")) ? size(parser, QStringLiteral("read-rate")) : 0;
    // The local game closes unless told to keep open, the remote host only when told to close. If
    // both flags are given, closing wins.
    exchange.closeWhenDone = parser.isSet(QStringLiteral("close-when-done")) ||
                             (isLocal && !parser.isSet(QStringLiteral("keep-open")));
    const bool exitWhenDone = parser.isSet(QStringLiteral("exit-when-done"));

    // Must come after app, because its socket notifier works through the application's event loop.
    // Lines are read only once exec() runs, so connecting the role further down loses none of
    // them.
    StdinCommands commands;
    if (isLocal) {
        LocalGameOptions options;
        // Without --bind the default in the option struct stays, and it differs between the two
        // roles.
        if (parser.isSet(QStringLiteral("bind")))
            options.bind = endpointOption(parser, QStringLiteral("bind"));
        options.product = *product;
        options.version = version;
        options.searchCounter = quint32(number(parser, QStringLiteral("search-counter"), 0xFFFFFFFFu));
        options.answer = !parser.isSet(QStringLiteral("no-answer"));
        if (parser.isSet(QStringLiteral("answer-hex")))
            options.answerBytes = hexOption(parser, QStringLiteral("answer-hex"));
        if (parser.isSet(QStringLiteral("join")))
            options.joinMode = modeOption(parser, QStringLiteral("join"));
        options.joinAfter = int(number(parser, QStringLiteral("join-after"), 1000000));
        if (parser.isSet(QStringLiteral("join-to")))
            options.joinTo = endpointOption(parser, QStringLiteral("join-to"));
        // Without --join the mode is echo, while joinMode itself stays empty so that the two cases
        // can be told apart.
        exchange.mode = options.joinMode.value_or(ExchangeMode::Echo);
        options.exchange = exchange;
        options.exitWhenDone = exitWhenDone;
        // Owned by app as its parent, so it is freed with it on every way out of main.
        auto* game = new LocalGame(options, &app);
        QObject::connect(&commands, &StdinCommands::command, game, &LocalGame::handleCommand);
        if (!game->start())
            return 3;
    } else {
        RemoteHostOptions options;
        if (parser.isSet(QStringLiteral("bind")))
            options.bind = endpointOption(parser, QStringLiteral("bind"));
        // A reference into options, so the assignments below fill the struct that is handed to
        // RemoteHost.
        w3gs::GameInfoFields& game = options.game;
        game.product = *product;
        game.version = version;
        game.hostCounter = quint32(number(parser, QStringLiteral("host-counter"), 0xFFFFFFFFu));
        game.entryKey = quint32(number(parser, QStringLiteral("entry-key"), 0xFFFFFFFFu));
        game.name = parser.value(QStringLiteral("name")).toUtf8();
        game.settings = w3gs::rawSettings(parser.value(QStringLiteral("map")).toUtf8(),
                                          parser.value(QStringLiteral("host-name")).toUtf8());
        game.slotsTotal = quint32(number(parser, QStringLiteral("slots-total"), 0xFFFFFFFFu));
        game.slotsUsed = quint32(number(parser, QStringLiteral("slots-used"), 0xFFFFFFFFu));
        game.slotsAvailable = quint32(number(parser, QStringLiteral("slots-available"), 0xFFFFFFFFu));
        game.gameFlags = quint32(number(parser, QStringLiteral("flags"), 0xFFFFFFFFu));
        game.secondsSinceCreation = quint32(number(parser, QStringLiteral("uptime"), 0xFFFFFFFFu));
        game.tcpPort = parser.isSet(QStringLiteral("tcp-port"))
                           ? quint16(number(parser, QStringLiteral("tcp-port"), 65535))
                           : options.bind.port;
        // Replaces only the bytes that are sent. Searches are still matched against the product
        // and version in options.game.
        if (parser.isSet(QStringLiteral("gameinfo-hex")))
            options.gameInfoBytes = hexOption(parser, QStringLiteral("gameinfo-hex"));
        options.answer = !parser.isSet(QStringLiteral("no-answer"));
        options.tcp = !parser.isSet(QStringLiteral("no-tcp"));
        if (parser.isSet(QStringLiteral("push-to")))
            options.pushTo = endpointOption(parser, QStringLiteral("push-to"));
        // The limit is one hour in milliseconds, which fits an int.
        options.pushIntervalMs = int(number(parser, QStringLiteral("push-interval"), 3600000));
        exchange.mode = modeOption(parser, QStringLiteral("tcp"));
        const QString start = parser.value(QStringLiteral("tcp-start"));
        if (start != QLatin1String("data") && start != QLatin1String("accept"))
            fail(QStringLiteral("--tcp-start: accept or data"));
        // With data the host stays silent until the first bytes arrive, and with accept it begins
        // as soon as the connection is taken.
        exchange.startOnData = start == QLatin1String("data");
        options.exchange = exchange;
        auto* host = new RemoteHost(options, &app);
        QObject::connect(&commands, &StdinCommands::command, host, &RemoteHost::handleCommand);
        if (!host->start())
            return 3;
    }
    return app.exec();
}
