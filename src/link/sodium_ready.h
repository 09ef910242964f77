#pragma once

namespace brindock::link
{

// Starts libsodium once (its random source and the choice of its implementations); every call
// after the first returns at once. Throws brindock::Error when libsodium cannot start.
void ensureSodium();

} // namespace brindock::link
