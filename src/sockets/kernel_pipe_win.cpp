#include "sockets/kernel_pipe.h"

namespace brindock
{

// Windows has no path that moves bytes between two sockets inside the system: the links copy them.
bool KernelPipe::supported()
{
    return false;
}

std::unique_ptr<KernelPipe> KernelPipe::open()
{
    return nullptr;
}

qint64 KernelPipe::fillFrom(qintptr)
{
    return kFailed;
}

qint64 KernelPipe::drainTo(qintptr)
{
    return -1;
}

KernelPipe::~KernelPipe() = default;

} // namespace brindock
