#pragma once

#include <QHostAddress>
#include <QtGlobal>

// The few calls on a bare socket handle that Qt has no public form for.
namespace brindock::native
{

// The address of the peer of a connected socket handle; a null address when it cannot be told.
QHostAddress peerAddress(qintptr handle, quint16* port = nullptr);
// Sends what the system takes at once on a connected non-blocking socket, never raising SIGPIPE:
// the number of bytes taken (0 when it takes none now), or -1 when the send failed.
qint64 sendSome(qintptr handle, const char* data, qint64 length);
// Ends the sending side only: the peer reads every byte sent before, then the end of the stream.
void shutdownSending(qintptr handle);
// A second handle of the same connected socket, non-blocking, not inherited by started programs: the
// connection stays open until both are closed. -1 when the system gives none. Windows keeps the
// socket's event registrations per socket, shared by its handles: watch the second handle only once
// the first is closed.
qintptr duplicateHandle(qintptr handle);
// Whether the peer reset the connection of this handle, once the connection is seen to have ended
// (rather than ended its sending side in order, which leaves the connection waiting for this side's
// end). Where the system cannot tell, false.
bool wasReset(qintptr handle);
// Closes a socket handle that nothing else owns.
void closeHandle(qintptr handle);

// The system's error number of the socket call that failed last on this thread (errno; on Windows
// WSAGetLastError()), and its reset before a call whose failure is to be told apart.
int lastSystemError();
void clearSystemError();

} // namespace brindock::native
