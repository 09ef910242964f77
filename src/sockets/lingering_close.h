#pragma once

#include <QObject>
#include <QString>

namespace brindock
{

class StreamConnection;

// The object name of every connection that is still handing its last bytes on after the program
// closed it (the children of its link that carry it).
inline const QString kLingeringName = QStringLiteral("ttcp-lingering");

// How a closed connection ends once its queue is out: in order (the peer reads the end of the stream
// after the last byte) or, passing on a reset of the other link, with a reset.
enum class LingerEnd { Orderly, Reset };

// Takes over a connection the program has closed: hands the peer what is still queued, then ends
// it as told. An orderly end shuts the sending side and reads on, throwing away what comes, until
// the peer's end (peerEnded: it came already): closing at once with unread bytes would make the
// system reset the connection, which can destroy bytes the peer has not read yet. Gives up after
// lingerMilliseconds. The connection becomes a child of an object that belongs to parent.
void lingerThenClose(StreamConnection* connection, LingerEnd end, bool peerEnded, int lingerMilliseconds,
                     QObject* parent);

} // namespace brindock
