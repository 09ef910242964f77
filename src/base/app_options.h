#pragma once

#include "base/link_servers.h"
#include "base/stun_server.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace brindock
{

// What the command line asks of the program.
struct AppOptions {
    bool headless = false;
    bool host = false;                     // --host: start in host mode
    StunServer stun = defaultStunServer(); // --stun HOST[:PORT]: asked in host mode
    std::optional<QString> server;         // --server: put into the server IP box as if typed
    MeetServer meet = defaultMeetServer(); // --meet HOST[:PORT]: the meeting point of a link by code
    std::optional<TurnServer> turn;        // --turn USER[:PASSWORD]@HOST[:PORT]: the host's relay
    QString winePrefix;                    // the Wine prefix whose registry the game reads (resolved)
    QString wineCommand = QStringLiteral("wine");
    bool showHelp = false;
    bool showVersion = false;
};

// The Wine prefix that applies: the given folder, else $WINEPREFIX, else ~/.wine.
QString resolveWinePrefix(const QString& given);

// Parses the arguments (without the program name). Returns an error text for a bad command line.
std::optional<QString> parseAppOptions(const QStringList& arguments, AppOptions& options);

// The text --help prints; its usage lines name the program as it was started.
QString appUsage(const QString& program = QStringLiteral("brindock"));

// The text --version prints: the version, the copyright and the licence.
QString appVersionText();

} // namespace brindock
