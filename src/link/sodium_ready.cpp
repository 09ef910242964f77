#include "link/sodium_ready.h"

#include "base/error.h"

#include <sodium.h>

namespace brindock::link
{

void ensureSodium()
{
    // sodium_init() is safe to call again and from any thread; 1 means it had started already.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw Error(QStringLiteral("The cryptography library (libsodium) cannot start"));
}

} // namespace brindock::link
