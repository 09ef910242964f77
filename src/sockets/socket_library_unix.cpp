/*
 * Reports success for both calls, as sockets need no set-up here.
 */
#include "sockets/socket_library.h"

namespace brindock
{

bool startSocketLibrary()
{
    return true;
}

bool cleanUpSocketLibrary()
{
    return true;
}

} // namespace brindock
