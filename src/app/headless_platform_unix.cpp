#include "app/headless_platform.h"

#include <QByteArray>

namespace brindock
{

void prepareHeadlessPlatform()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // With no window there is nothing glib's loop is needed for, and Qt's own is a little faster.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

} // namespace brindock
