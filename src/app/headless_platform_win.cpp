#include "app/headless_platform.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <iterator>
#include <windows.h>

namespace brindock
{

void prepareHeadlessPlatform()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform reads fonts from one folder, by default Qt's own lib\fonts, which a
    // Windows Qt does not have: it would warn on every start. Windows' own fonts serve instead.
    if (qEnvironmentVariableIsSet("QT_QPA_FONTDIR"))
        return;
    wchar_t windows[MAX_PATH];
    const UINT length = ::GetWindowsDirectoryW(windows, UINT(std::size(windows)));
    if (length == 0 || length >= std::size(windows))
        return;
    const QString fonts =
        QDir(QString::fromWCharArray(windows, int(length))).filePath(QStringLiteral("Fonts"));
    qputenv("QT_QPA_FONTDIR", QDir::toNativeSeparators(fonts).toLocal8Bit());
}

} // namespace brindock
