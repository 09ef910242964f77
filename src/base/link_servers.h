#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace brindock
{

// The MQTT broker where the two sides of a link by code meet: a host name or IPv4 address and a TCP
// port.
struct MeetServer {
    QString host;
    quint16 port = 0;

    friend bool operator==(const MeetServer&, const MeetServer&) = default;
};

// MQTT's own port (unencrypted), taken when HOST[:PORT] names none.
inline constexpr quint16 kMeetDefaultPort = 1883;

// The meeting point used unless --meet names another: the public test broker of the Eclipse
// Mosquitto project (anonymous MQTT 3.1.1 on 1883, retained messages kept). It sees only topics
// derived one-way from the code and sealed bytes. A default of the option, as the STUN server's is.
inline constexpr char kDefaultMeetHost[] = "test.mosquitto.org";

inline MeetServer defaultMeetServer()
{
    return {QLatin1String(kDefaultMeetHost), kMeetDefaultPort};
}

// Reads --meet's HOST[:PORT]; gives the error for the player when it is none.
std::optional<QString> parseMeetServer(const QString& text, MeetServer& server);

// The TURN relay a host names (RFC 8656, long-term credentials): its user and password, host and
// UDP port. The password is a secret: nothing prints, logs or shows it; toString() leaves it out.
struct TurnServer {
    QString user;
    QString password;
    QString host;
    quint16 port = 0;

    friend bool operator==(const TurnServer&, const TurnServer&) = default;

    // "USER@HOST:PORT", for the console and status.
    QString toString() const;
};

// TURN's own port, taken when HOST[:PORT] names none.
inline constexpr quint16 kTurnDefaultPort = 3478;

// The environment variable that gives the TURN password when --turn names none: other users of the
// computer cannot read a process's environment as they can its command line.
inline constexpr char kTurnPasswordVariable[] = "BRINDOCK_TURN_PASSWORD";

// The longest user and password taken (RFC 8656 allows 513 and 763 bytes; a relay's own are short).
inline constexpr int kMaxTurnCredentialLength = 128;

// Reads --turn's USER:PASSWORD@HOST[:PORT], or USER@HOST[:PORT] with the password from
// environmentPassword (the variable above; empty when it is not set). Gives the error for the
// player when it is none of these; an error never holds the password.
std::optional<QString> parseTurnServer(const QString& text, const QString& environmentPassword,
                                       TurnServer& server);

} // namespace brindock
