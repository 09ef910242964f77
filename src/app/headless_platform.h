#pragma once

namespace brindock
{

// Sets up Qt for the headless mode before the application object exists: the offscreen platform,
// and what that platform needs on this system to start without complaint.
void prepareHeadlessPlatform();

} // namespace brindock
