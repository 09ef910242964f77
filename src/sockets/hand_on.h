#pragma once

#include <QByteArray>
#include <QObject>
#include <deque>

namespace brindock
{

// Hands bytes that Qt dropped to a peer that ended only its sending side: writes chunks (the first
// from offset head on) through handle, a second handle of the connection that nothing else watches
// any more, then ends the stream and closes the handle. Gives up when the peer has gone, or after
// lingerMilliseconds when it stops reading. Runs on the loop; the writer belongs to parent.
void handOn(qintptr handle, std::deque<QByteArray> chunks, qint64 head, int lingerMilliseconds,
            QObject* parent);

} // namespace brindock
