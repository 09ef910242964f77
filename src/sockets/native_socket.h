#pragma once

#include <QHostAddress>
#include <QtGlobal>

// The few calls on a bare socket handle that Qt has no public form for.
namespace brindock::native
{

// The address of the peer of a connected socket handle; a null address when it cannot be told.
QHostAddress peerAddress(qintptr handle, quint16* port = nullptr);
// Readies a connected TCP socket handle for the program's own reads and writes: non-blocking, no
// delay for small messages, not inherited by started programs. False when the system refused
// (lastSystemError() tells why).
bool prepareStream(qintptr handle);
// Sends what the system takes at once on a connected non-blocking socket, never raising SIGPIPE:
// the number of bytes taken (0 when it takes none now), or -1 when the send failed.
qint64 sendSome(qintptr handle, const char* data, qint64 length);
// What receiveSome returns besides a count of bytes (more than 0) and 0, the end of the stream.
inline constexpr qint64 kNothingWaiting = -1;
inline constexpr qint64 kReceiveFailed = -2;
// Takes what waits on a connected non-blocking socket, at most capacity bytes.
qint64 receiveSome(qintptr handle, char* into, qint64 capacity);
// After a receive gave the end of the stream on a connection whose sending side is still open: the
// system's number of a reset that the end stands for, else 0. Wine tells a reset only once, to the
// read event that reported it, and then reads an end of stream.
int resetHiddenByEnd(qintptr handle);
// Whether a failed send or receive (its lastSystemError()) means that the peer reset the connection
// or is gone for good, rather than any other failure.
bool isResetError(int systemError);
// Ends the sending side only: the peer reads every byte sent before, then the end of the stream.
void shutdownSending(qintptr handle);
// Whether a connection whose sending side is shut must be read now and then besides its read events:
// Wine tells of no more bytes, nor of the end, once the peer has ended its sending side too.
bool readsNeedPollingAfterShutdown();
// A second handle of the same connected socket, non-blocking, not inherited by started programs: the
// connection stays open until both are closed. -1 when the system gives none. Windows keeps the
// socket's event registrations per socket, shared by its handles: watch the second handle only once
// the first is closed.
qintptr duplicateHandle(qintptr handle);
// Closes a socket handle that nothing else owns.
void closeHandle(qintptr handle);
// Closes it with a reset (no lingering): the peer's next read fails with "connection reset" and
// whatever was not sent yet is dropped.
void closeWithReset(qintptr handle);

// The system's error number of the socket call that failed last on this thread (errno; on Windows
// WSAGetLastError()), and its reset before a call whose failure is to be told apart.
int lastSystemError();
void clearSystemError();

} // namespace brindock::native
