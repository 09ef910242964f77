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

// Opens a file that Wine made for this user: a regular file of the user's, not through a link. Any
// other file at that name (a FIFO would block the open, a device could do anything) is not Wine's:
// -1. Opened without blocking, so that whatever is there cannot hold the loop.
int openWineFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool lockHeld(const QString& lockPath)
{
    const int fd = openWineFile(lockPath);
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

// The server folder's name that Debian's Wine keeps in <prefix>/wineserver; empty when there is none.
QString namedServerFolder(const QString& prefix)
{
    const int fd = openWineFile(prefix + QStringLiteral("/wineserver"));
    if (fd < 0)
        return QString();
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0)
        return QString();
    const QString folder = QString::fromLocal8Bit(buffer, got).trimmed();
    return folder.contains(QLatin1Char('/')) ? QString() : folder;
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
    if (const QString folder = namedServerFolder(prefix); !folder.isEmpty()) {
        const QByteArray tmp = qgetenv("TMPDIR");
        if (!tmp.isEmpty())
            roots << QFile::decodeName(tmp) + QLatin1Char('/') + folder;
        roots << QStringLiteral("/tmp/") + folder;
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
