/*
 * Puts a filter before Qt's message handler: one warning is dropped, the rest goes to the handler
 * that was there before.
 */
#include "app/qt_warnings.h"

#include <QString>
#include <QtGlobal>

namespace brindock
{
namespace
{

QtMessageHandler g_qtHandler = nullptr;

void filterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (g_qtHandler)
        g_qtHandler(type, context, message);
}

} // namespace

void dropNeedlessQtWarnings()
{
    // Installed once: a second time, filterMessage would be saved as its own predecessor and call
    // itself without end.
    static const bool installed = [] {
        g_qtHandler = qInstallMessageHandler(filterMessage);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace brindock
