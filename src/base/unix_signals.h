#pragma once

// Unix only.
#include <csignal>

namespace brindock
{

// Replaces the default action of `signal` (ending the process) with a handler that does nothing, so
// that the call that raised it fails with its error instead (EPIPE for SIGPIPE, EFBIG for SIGXFSZ)
// and is reported. A handler rather than SIG_IGN: a caught signal gets its default action back in the
// programs started later (Wine, the game), an ignored one would stay ignored in them. A handler
// someone else installed is left alone.
inline void catchWhereDefault(int signal)
{
    struct sigaction current {
    };
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
        return;
    struct sigaction action {
    };
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

} // namespace brindock
