#pragma once

#include <QHostAddress>
#include <QtGlobal>

// The few calls on a bare socket handle that Qt has no public form for.
namespace brindock::native
{

// The address of the peer of a connected socket handle; a null address when it cannot be told.
QHostAddress peerAddress(qintptr handle, quint16* port = nullptr);
// A non-blocking TCP socket for the address's family, not inherited by started programs; -1 when the
// system refuses one (lastSystemError() tells why).
qintptr openStreamSocket(const QHostAddress& to);
// Starts connecting a socket from openStreamSocket: 1 while the connection is being made (the socket
// turns writable when it is made or has failed), 0 when it is made at once, -1 when it failed.
int startConnect(qintptr handle, const QHostAddress& to, quint16 port);
// The system error of a connect that has ended; 0 when it succeeded.
int pendingConnectError(qintptr handle);
void setNonBlocking(qintptr handle);
void setNoDelay(qintptr handle);
// Reads what is waiting, at most length bytes: the number read, 0 at the end of the peer's stream,
// -1 when nothing is waiting, -2 when the read failed.
qint64 receiveSome(qintptr handle, char* data, qint64 length);
// Ends the sending side only: the peer reads every byte sent, then the end of the stream.
void shutdownSending(qintptr handle);
// Sends what the system takes at once on a connected non-blocking socket, never raising SIGPIPE:
// the number of bytes taken (0 when it takes none now), or -1 when the send failed.
qint64 sendSome(qintptr handle, const char* data, qint64 length);
// Closes a socket handle that nothing else owns.
void closeHandle(qintptr handle);

// The system's error number of the socket call that failed last on this thread (errno; on Windows
// WSAGetLastError()), and its reset before a call whose failure is to be told apart.
int lastSystemError();
void clearSystemError();

} // namespace brindock::native
