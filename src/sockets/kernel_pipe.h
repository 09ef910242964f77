#pragma once

#include <QtGlobal>
#include <memory>

namespace brindock
{

// A pipe in the system through which bytes go from one connected socket to another without being
// copied into the program and out again (Linux: splice). Bytes moved in wait in the pipe, in order,
// until the destination socket takes them. Where the system has no such path, open() gives none.
class KernelPipe
{
public:
    // What fillFrom returns besides a count of bytes (more than 0) and 0, the end of the stream.
    static constexpr qint64 kNothingWaiting = -1;
    static constexpr qint64 kFailed = -2;

    static bool supported();
    // A new, empty pipe; none when the system gives none (or has no such path).
    static std::unique_ptr<KernelPipe> open();
    ~KernelPipe();
    KernelPipe(const KernelPipe&) = delete;
    KernelPipe& operator=(const KernelPipe&) = delete;

    qint64 size() const { return m_size; }
    qint64 room() const { return m_capacity - m_size; }
    // Moves at most room() bytes that wait on the socket into the pipe. kNothingWaiting also when
    // the pipe had no room left for them. On kFailed, lastSystemError() tells why.
    qint64 fillFrom(qintptr socket);
    // Moves what the socket takes now out of the pipe: the count, or -1 when the send failed.
    qint64 drainTo(qintptr socket);

private:
    KernelPipe(int readEnd, int writeEnd, qint64 capacity);

    int m_readEnd;
    int m_writeEnd;
    qint64 m_capacity;
    qint64 m_size = 0;
};

} // namespace brindock
