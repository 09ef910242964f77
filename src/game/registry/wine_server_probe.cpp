#include "game/registry/wine_server_probe.h"

#include <QFile>
#include <QStringList>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brindock::winereg
{

namespace
{

bool lockHeld(const QString& lockPath)
{
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct flock lock {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

} // namespace

bool wineServerRunning(const QString& prefix)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(prefix).constData(), &st) != 0)
        return false;
    const QString uid = QString::number(::getuid());
    // Upstream Wine keeps the server folder under /tmp/.wine-<uid>; Debian's Wine under
    // /run/user/<uid>/wine, or else under a random folder of $TMPDIR named in <prefix>/wineserver.
    QStringList roots{QStringLiteral("/tmp/.wine-") + uid,
                      QStringLiteral("/run/user/") + uid + QStringLiteral("/wine")};
    QFile named(prefix + QStringLiteral("/wineserver"));
    if (named.open(QIODevice::ReadOnly)) {
        const QString folder = QString::fromLocal8Bit(named.read(256)).trimmed();
        if (!folder.isEmpty() && !folder.contains(QLatin1Char('/'))) {
            const QByteArray tmp = qgetenv("TMPDIR");
            if (!tmp.isEmpty())
                roots << QFile::decodeName(tmp) + QLatin1Char('/') + folder;
            roots << QStringLiteral("/tmp/") + folder;
        }
    }
    const QString server =
        QStringLiteral("/server-%1-%2").arg(qulonglong(st.st_dev), 0, 16).arg(qulonglong(st.st_ino), 0, 16);
    for (const QString& root : roots) {
        if (lockHeld(root + server + QStringLiteral("/lock")))
            return true;
    }
    return false;
}

} // namespace brindock::winereg
