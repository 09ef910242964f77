#pragma once

namespace brindock
{

// Keeps Qt's warnings that tell the player nothing off the terminal, passing every other message on
// as Qt would print it: that XDG_RUNTIME_DIR is not set (as root, or in a session without one), after
// which Qt uses a folder of its own that serves the program as well.
void dropNeedlessQtWarnings();

} // namespace brindock
