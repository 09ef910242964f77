/*
 * Pairs WSAStartup with WSACleanup, turning their zero-on-success results into true.
 */
#include "sockets/socket_library.h"

#include <winsock2.h>

namespace brindock
{

bool startSocketLibrary()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

bool cleanUpSocketLibrary()
{
    return WSACleanup() == 0;
}

} // namespace brindock
