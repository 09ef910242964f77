/*
 * Turns the command line into an AppOptions and builds the texts for help and version. Parsing is
 * one pass from left to right that stops at the first mistake and hands back its message; a pass
 * that reaches the end finishes by settling the Wine prefix. main calls it before the QApplication
 * exists, because the result decides how the application is made, so the code here works from its
 * arguments, the environment and constants alone. One platform constant governs both the parser
 * and the usage text, so an option that is refused on a system is not advertised there either.
 */
#include "base/app_options.h"

#include <QDir>
#include <QProcessEnvironment>

namespace brindock
{

namespace
{
// The game runs under Wine only off Windows: there the options that name Wine are offered.
#ifdef Q_OS_WIN
constexpr bool kWineOptions = false;
// Ends the sentence "Ctrl+C, %3." in two places of the usage text, so it has to read as the tail
// of a list.
constexpr QLatin1StringView kOtherEnds("Ctrl+Break, closing the console, log-off or shut-down");
// Windows has no manual pages: --help is all there is.
constexpr QLatin1StringView kMoreHelp("");
#else
// A constant rather than an #ifdef around each use: the Wine branches are compiled on every
// system, and the flag decides whether they can be reached.
constexpr bool kWineOptions = true;
constexpr QLatin1StringView kOtherEnds("SIGTERM or SIGHUP");
// Carries its own newline because the %5 it fills is the very end of the usage text.
constexpr QLatin1StringView kMoreHelp("See brindock(1) for more.\n");
#endif
} // namespace

// Takes the first of three sources that is not empty: the given value, WINEPREFIX, then .wine in
// the home folder. The result is a path only; nothing here checks that the folder exists.
QString resolveWinePrefix(const QString& given)
{
    QString prefix = given;
    if (prefix.isEmpty())
        prefix = QProcessEnvironment::systemEnvironment().value(QStringLiteral("WINEPREFIX"));
    // A variable that is set but empty counts as unset, since the test is for emptiness and not
    // for presence.
    if (prefix.isEmpty())
        prefix = QDir::home().filePath(QStringLiteral(".wine"));
    // A relative prefix is taken from the current folder: started in /home/p, "games/../wine"
    // becomes /home/p/wine. Fixing it here keeps the setting independent of a later change of
    // folder. A "~" that the shell left in place is not expanded.
    return QDir::cleanPath(QDir(prefix).absolutePath());
}

// Returns nothing on success, else the message that main prints before the usage text, ending with
// status 2. Options are written as they are met, so after an error the ones before the mistake are
// already set and winePrefix has not been resolved: the caller must look at the result first.
std::optional<QString> parseAppOptions(const QStringList& arguments, AppOptions& options)
{
    // Kept apart from options until the loop is over, so that only the last --wine-prefix given is
    // resolved.
    QString prefix;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };
        // Names are compared whole and with their case, so a value must be an argument of its own:
        // "--server=ADDR" ends up as an unknown option.
        if (arg == QLatin1String("--headless")) {
            options.headless = true;
        } else if (arg == QLatin1String("--host")) {
            options.host = true;
        } else if (arg == QLatin1String("--stun")) {
            const auto v = value();
            if (!v)
                return QStringLiteral("--stun needs HOST[:PORT]");
            if (auto error = parseStunServer(*v, options.stun))
                return error;
        } else if (arg == QLatin1String("--meet")) {
            const auto v = value();
            if (!v)
                return QStringLiteral("--meet needs HOST[:PORT]");
            if (auto error = parseMeetServer(*v, options.meet))
                return error;
        } else if (arg == QLatin1String("--turn")) {
            const auto v = value();
            if (!v)
                return QStringLiteral("--turn needs USER:PASSWORD@HOST[:PORT]");
            TurnServer turn;
            // Read from the environment so that the password need not stand in the process list;
            // an unset variable gives an empty string. Both sources go to parseTurnServer, which
            // settles what the relay gets.
            const QString password =
                QProcessEnvironment::systemEnvironment().value(QLatin1String(kTurnPasswordVariable));
            if (auto error = parseTurnServer(*v, password, turn))
                return error;
            // Stored only once the whole value has been parsed, so a bad --turn leaves
            // options.turn as it was.
            options.turn = turn;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            // Only a flag: the rest of the line is still parsed, and main looks at the error
            // before it looks at help. "--help --bogus" therefore reports the unknown option and
            // ends with 2.
            options.showHelp = true;
        } else if (arg == QLatin1String("--version") || arg == QLatin1String("-v")) {
            // With both flags set, main shows the help and not the version.
            options.showVersion = true;
        } else if (arg == QLatin1String("--server") ||
                   (kWineOptions &&
                    (arg == QLatin1String("--wine-prefix") || arg == QLatin1String("--wine")))) {
            // The three options share the fetch and its message; arg still refers to the option's
            // name afterwards, because only the index has moved.
            const auto v = value();
            if (!v)
                return QStringLiteral("%1 needs a value").arg(arg);
            // An empty value means something different to each: --server stores it as given,
            // --wine-prefix falls back to the default as if it were absent, and --wine refuses it.
            if (arg == QLatin1String("--server"))
                options.server = *v;
            else if (arg == QLatin1String("--wine-prefix"))
                prefix = *v;
            else if (v->isEmpty())
                return QStringLiteral("--wine needs a command");
            else
                options.wineCommand = *v;
        } else {
            // Words without a dash end here too, as do the Wine options where kWineOptions is
            // false.
            return QStringLiteral("unknown option: %1").arg(arg);
        }
    }
    // Runs without --wine-prefix as well, so after success winePrefix always holds an absolute
    // path.
    options.winePrefix = resolveWinePrefix(prefix);
    return std::nullopt;
}

// The options are spelled out here apart from the parser's branches, so a new one has to be added
// in both places.
QString appUsage(const QString& program)
{
    // The manual page (docs/brindock.1) says the same at length; tests/docs compares the options.
    const QString wineUsage = kWineOptions ? QStringLiteral(" [--wine-prefix DIR] [--wine CMD]") : QString();
    // Each line ends in a newline of its own because %2 has none after it in the text below; where
    // the Wine options are not offered, no gap is left before --help.
    const QString wineOptions =
        kWineOptions
            ? QStringLiteral(
                  "  --wine-prefix DIR  the Wine prefix the game runs in: its registry holds the game's\n"
                  "                     settings (default: $WINEPREFIX, else ~/.wine)\n"
                  "  --wine CMD         the Wine program that starts the game's .exe (default: wine)\n")
            : QString();
    // One call of arg fills all eight places in a single pass, in the order of its arguments: %4
    // is the program, %6 the STUN host and port. A percent sign inside a file name is therefore
    // not taken for another place, as it could be with chained calls. Reordering the arguments
    // means renumbering the text, and a number may be used more than once, as %1, %3 and %4 are.
    return QStringLiteral(
               "Usage: %4 [--headless] [--server ADDR]%1\n"
               "          [--meet HOST[:PORT]]\n"
               "       %4 [--headless] --host [--stun HOST[:PORT]]%1\n"
               "          [--meet HOST[:PORT]] [--turn USER[:PASSWORD]@HOST[:PORT]]\n"
               "       %4 --help | --version\n"
               "\n"
               "Shows a Warcraft III game hosted on a remote machine in the local game's LAN list and\n"
               "carries the game over the internet (classic patches up to 1.29). Without --headless it\n"
               "opens its window. The host plays normally: in the game's LAN screen with a game open, on\n"
               "the same game version, with UDP and TCP port 6112 reachable.\n"
               "\n"
               "Options:\n"
               "  --headless         run without a window: console lines go to stdout, errors to stderr\n"
               "                     as \"Brindock: MESSAGE\", commands come on stdin (below)\n"
               "  --server ADDR      the remote host's address or name, or the code its host mode\n"
               "                     shows (joins by the link), as if typed into Server IP\n"
               "  --host             start in host mode: open the game's port 6112 on the router\n"
               "                     and tell whether joiners can reach the game (the Host button)\n"
               "  --stun HOST[:PORT]\n"
               "                     the STUN server host mode asks for the public address\n"
               "                     (default: %6; PORT defaults to 3478)\n"
               "  --meet HOST[:PORT]\n"
               "                     the MQTT broker where the two sides of a link by code meet\n"
               "                     (default: %7; PORT defaults to 1883); it sees\n"
               "                     only topics derived one-way from the code and sealed messages\n"
               "  --turn USER[:PASSWORD]@HOST[:PORT]\n"
               "                     the TURN relay host mode offers joiners that no direct path\n"
               "                     reaches (PORT defaults to 3478): a relayed address taken when\n"
               "                     hosting starts, given back when it ends. The relay sees only\n"
               "                     the two sides' addresses and encrypted packets. A password\n"
               "                     given here is seen by other users of this computer in the\n"
               "                     process list: leave it out and set %8 instead\n"
               "%2"
               "  -h, --help         show this text and end\n"
               "  -v, --version      show the version and end\n"
               "\n"
               "Commands in headless mode, one a line on stdin:\n"
               "  server ADDR        put ADDR (an address, a name or a code) into Server IP, as if typed\n"
               "  reset              close and reopen every port, as the Reset button does\n"
               "  status             print the window's fields, LEDs and timer, the game version\n"
               "                     captured, the host's answers and the server link's last error;\n"
               "                     in host mode also the host's fields (below); with a code in\n"
               "                     Server IP the link's path (searching, direct, relayed, none)\n"
               "  host               switch host mode on, as the Host button does\n"
               "  join               switch host mode off: remove the mappings, join games again\n"
               "  quit               end, as the Exit button does (in host mode once the\n"
               "                     router's mappings are removed)\n"
               "End of input is not a command: the program goes on until quit, Ctrl+C or a signal.\n"
               "\n"
               "Host mode: the joining side is off (its ports closed, the game's port setting 6112,\n"
               "so the host's game hosts there). Start the game after switching on. The host's\n"
               "fields, printed by status and again whenever one changes:\n"
               "  hosting   on, stopping (the router's mappings being removed), or off\n"
               "  code      the code joiners may type instead of an address, new each time host\n"
               "            mode starts, whatever the router's verdict\n"
               "  router    the default gateway, the protocol that answered (PCP, NAT-PMP, UPnP\n"
               "            or none) and this machine's address\n"
               "  udp6112   the mapping of UDP 6112, or why there is none\n"
               "  tcp6112   the same for TCP 6112\n"
               "  external  the router's external address; public: what the STUN server saw\n"
               "  verdict   reachable, behind-another-nat, no-router-answer, port-taken,\n"
               "            no-stun-answer, failed or pending, and what it means\n"
               "  join      the address joiners type (when reachable); hairpin: checked or not\n"
               "  joiners   how many are linked by the code; joiner: each one's path and time\n"
               "  steps     router, mapping, public and verdict: waiting, working, done, failed\n"
               "Every mapping is removed when host mode ends: join, quit, Exit, closing the Host\n"
               "window, Ctrl+C, %3.\n"
               "\n"
               "Ports held while it runs:\n"
               "  UDP 6110, every address  searches the remote host's UDP 6112 and takes its answers\n"
               "  UDP 6111, 127.0.0.1      asks the local game for its search datagram\n"
               "  UDP 6113, 127.0.0.1      hands the host's answers to the local game at 127.0.0.1:6112\n"
               "  TCP 6112, 127.0.0.1      takes the local game's connection and relays it to the\n"
               "                           host's TCP 6112\n"
               "The game's network port setting is 6110 while Brindock runs, so that 6112 is free for\n"
               "it, and goes back to 6112 when Brindock ends: Exit, the close box, quit, Ctrl+C,\n"
               "%3.\n"
               "\n"
               "Exit status: 0 when it ends normally (also after --help and --version), 1 when the\n"
               "socket library cannot start (Windows), 2 for a bad command line.\n"
               "%5")
        .arg(wineUsage, wineOptions, kOtherEnds, program, kMoreHelp,
             QStringLiteral("%1:%2").arg(QLatin1String(kDefaultStunHost)).arg(kDefaultStunPort),
             QLatin1String(kDefaultMeetHost), QLatin1String(kTurnPasswordVariable));
}

// BRINDOCK_VERSION is the same macro that main gives to the application object, so the two cannot
// differ.
QString appVersionText()
{
    return QStringLiteral(
               "Brindock %1\n"
               "Copyright (C) 2026 The Brindock Crew\n"
               "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
               "This is free software: you are free to change and redistribute it.\n"
               "There is NO WARRANTY, to the extent permitted by law.\n")
        .arg(QLatin1String(BRINDOCK_VERSION));
}

} // namespace brindock
