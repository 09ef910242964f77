#include "sockets/kernel_pipe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace brindock
{

namespace
{

// As much as one relay's queue may hold before the sender is held back: larger pipes bring no
// more speed and hold more of the system's memory.
constexpr int kWantedCapacity = 1 << 20;

} // namespace

bool KernelPipe::supported()
{
    return true;
}

std::unique_ptr<KernelPipe> KernelPipe::open()
{
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return nullptr;
    // A system that allows less keeps its own size, which still works, only in smaller steps.
    ::fcntl(ends[1], F_SETPIPE_SZ, kWantedCapacity);
    const int capacity = ::fcntl(ends[1], F_GETPIPE_SZ);
    if (capacity <= 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return nullptr;
    }
    return std::unique_ptr<KernelPipe>(new KernelPipe(ends[0], ends[1], capacity));
}

qint64 KernelPipe::fillFrom(qintptr socket)
{
    if (room() <= 0)
        return kNothingWaiting;
    for (;;) {
        const ssize_t moved = ::splice(static_cast<int>(socket), nullptr, m_writeEnd, nullptr,
                                       static_cast<size_t>(room()), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (moved >= 0) {
            m_size += moved;
            return moved;
        }
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kNothingWaiting : kFailed;
    }
}

qint64 KernelPipe::drainTo(qintptr socket)
{
    qint64 total = 0;
    while (m_size > 0) {
        const ssize_t moved = ::splice(m_readEnd, nullptr, static_cast<int>(socket), nullptr,
                                       static_cast<size_t>(m_size), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (moved > 0) {
            m_size -= moved;
            total += moved;
            continue;
        }
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        break;
    }
    return total;
}

KernelPipe::KernelPipe(int readEnd, int writeEnd, qint64 capacity)
    : m_readEnd(readEnd), m_writeEnd(writeEnd), m_capacity(capacity)
{
}

KernelPipe::~KernelPipe()
{
    ::close(m_readEnd);
    ::close(m_writeEnd);
}

} // namespace brindock
