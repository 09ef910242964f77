#pragma once

namespace brindock
{

// The system's socket library: on Windows, Windows Sockets 1.1 started before anything else and
// cleaned up last; nothing to do elsewhere. False when it fails.
bool startSocketLibrary();
bool cleanUpSocketLibrary();

} // namespace brindock
