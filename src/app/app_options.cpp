/*
 * Turns the command line into an AppOptions, settles the Wine prefix and builds the help text. The
 * parser resolves the prefix only after all arguments were accepted, so the environment and the
 * home directory count only when none was given. One constant switches the Wine options in both
 * the parser and the help text, which keeps the two in step.
 */
#include "app/app_options.h"

#include <QDir>
#include <QProcessEnvironment>

namespace
{
// The game runs under Wine only off Windows: there the options that name Wine are offered.
#ifdef Q_OS_WIN
constexpr bool kWineOptions = false;
#else
constexpr bool kWineOptions = true;
#endif
} // namespace

QString resolveWinePrefix(const QString& given)
{
    QString prefix = given;
    // An empty value counts as not given, so an empty argument and an empty WINEPREFIX both fall
    // through to the next choice.
    if (prefix.isEmpty())
        prefix = QProcessEnvironment::systemEnvironment().value(QStringLiteral("WINEPREFIX"));
    if (prefix.isEmpty())
        prefix = QDir::home().filePath(QStringLiteral(".wine"));
    // A relative path is taken from the current directory: pfx/../w started in /tmp gives /tmp/w.
    return QDir::cleanPath(QDir(prefix).absolutePath());
}

// Returns an error text, or nothing on success. The list must not hold the program's name, since
// an unknown word is an error. On an error the options read so far stay set, but winePrefix is not
// touched.
std::optional<QString> parseAppOptions(const QStringList& arguments, AppOptions& options)
{
    QString prefix;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            // Moves the loop on as well, so the value is not read as an option; arg still refers
            // to the option's own element.
            return arguments[++i];
        };
        if (arg == QLatin1String("--headless")) {
            options.headless = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            options.showHelp = true;
        } else if (arg == QLatin1String("--version") || arg == QLatin1String("-v")) {
            options.showVersion = true;
        } else if (arg == QLatin1String("--server") ||
                   (kWineOptions &&
                    (arg == QLatin1String("--wine-prefix") || arg == QLatin1String("--wine")))) {
            const auto v = value();
            if (!v)
                return QStringLiteral("%1 needs a value").arg(arg);
            if (arg == QLatin1String("--server"))
                options.server = *v;
            else if (arg == QLatin1String("--wine-prefix"))
                prefix = *v;
            else if (v->isEmpty())
                return QStringLiteral("--wine needs a command");
            else
                options.wineCommand = *v;
        } else {
            return QStringLiteral("unknown option: %1").arg(arg);
        }
    }
    options.winePrefix = resolveWinePrefix(prefix);
    return std::nullopt;
}

QString appUsage()
{
    // These fill %1 and %2 below. When empty they leave no blank line, since the second text
    // brings its own line ends.
    const QString wineUsage = kWineOptions ? QStringLiteral(" [--wine-prefix DIR] [--wine CMD]") : QString();
    const QString wineOptions =
        kWineOptions ? QStringLiteral(
                           "  --wine-prefix DIR  the Wine prefix the game runs in (default: $WINEPREFIX, "
                           "else ~/.wine)\n"
                           "  --wine CMD         the command that starts Windows programs (default: wine)\n")
                     : QString();
    return QStringLiteral(
               "Usage: brindock [--headless] [--server ADDR]%1\n"
               "\n"
               "Shows a Warcraft III game hosted on a remote machine in the local game's LAN list and\n"
               "carries the game over the internet.\n"
               "\n"
               "  --headless         run without a window; console lines go to stdout, errors to stderr;\n"
               "                     commands on stdin, one a line: server ADDR, reset, status, quit\n"
               "  --server ADDR      the remote host's address, as if typed into Server IP\n"
               "%2"
               "  --help             show this text\n"
               "  --version          show the version\n")
        .arg(wineUsage, wineOptions);
}
