#pragma once

#include <QString>

namespace brindock::winereg
{

// True while a wineserver runs for the prefix: it holds a write lock on its server folder's lock file
// for its whole life. Creates nothing and never connects to the server.
bool wineServerRunning(const QString& prefix);

} // namespace brindock::winereg
