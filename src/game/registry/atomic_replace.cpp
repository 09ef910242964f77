#include "game/registry/atomic_replace.h"

#include "base/unix_signals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brindock::winereg
{

namespace
{

constexpr const char* kTempSuffix = ".brindock-";
constexpr int kTempAttempts = 5;

// The file that `path` ends in, after symbolic links; empty when there is none.
QString targetOf(const QString& path)
{
    const QFileInfo info(path);
    return info.isSymLink() ? info.canonicalFilePath() : path;
}

// True while `fd` is still the file named `name` (not removed or replaced meanwhile).
bool stillNamed(int fd, const QByteArray& name)
{
    struct stat open {
    }, named{};
    return ::fstat(fd, &open) == 0 && ::lstat(name.constData(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

// Creates the locked temporary file next to `targetName`; -1 when none could be made.
int createLockedTemp(const QByteArray& targetName, QByteArray& temp)
{
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        temp = targetName + kTempSuffix + "XXXXXX";
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Between its creation and the lock another run may have found it unlocked, taken it
            // for a leftover and removed it. Once locked and still named so, it stays ours.
            if (stillNamed(fd, temp))
                return fd;
        } else if (errno != EWOULDBLOCK) {
            return fd; // no locks on this file system: no other run removes anything either
        }
        // Taken by another run's clean-up, which removes it: a new name.
        ::close(fd);
    }
    return -1;
}

} // namespace

bool replaceFileAtomically(const QString& path, const QByteArray& bytes, QString* why)
{
    // The system's reason, with the step and file it is about.
    const auto fail = [why](const char* step, const QString& file, int error) {
        if (why)
            *why = QStringLiteral("%1 %2: %3")
                       .arg(QLatin1String(step), QDir::toNativeSeparators(file),
                            QString::fromLocal8Bit(std::strerror(error)));
        return false;
    };
    // Past a file-size limit (ulimit -f) the system would end the process with SIGXFSZ; caught, the
    // write fails with EFBIG, which is reported, and the new file is removed.
    static const bool caught = (catchWhereDefault(SIGXFSZ), true);
    Q_UNUSED(caught);
    const QString target = targetOf(path);
    if (target.isEmpty())
        return fail("cannot find", path, ENOENT);
    struct stat st {
    };
    const QByteArray targetName = QFile::encodeName(target);
    if (::stat(targetName.constData(), &st) != 0)
        return fail("cannot find", target, errno);

    QByteArray temp;
    const int fd = createLockedTemp(targetName, temp);
    if (fd < 0)
        return fail("cannot make a new copy of", target, errno);
    const char* step = nullptr;
    int error = 0;
    const auto failed = [&](const char* what) {
        step = what;
        error = errno;
    };
    for (qsizetype done = 0; !step && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            failed("cannot write the new copy of");
        done += n > 0 ? n : 0;
    }
    if (!step && ::fchmod(fd, st.st_mode & 07777) != 0)
        failed("cannot set the mode of the new copy of");
    if (!step && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
        (void)!::fchown(fd, st.st_uid, st.st_gid); // best effort: only root may give a file away
    if (!step && ::fsync(fd) != 0)
        failed("cannot write the new copy of");
    // Renamed while still locked, so that the name is never seen without its lock.
    if (!step && ::rename(temp.constData(), targetName.constData()) != 0)
        failed("cannot replace");
    if (step)
        ::unlink(temp.constData());
    if (::close(fd) != 0 && !step)
        failed("cannot write the new copy of");
    return step ? fail(step, target, error != 0 ? error : EIO) : true;
}

int removeAbandonedTempFiles(const QString& path)
{
    const QString target = targetOf(path);
    if (target.isEmpty())
        return 0;
    const QFileInfo info(target);
    const QRegularExpression ours(QStringLiteral("^%1%2[A-Za-z0-9]{6}$")
                                      .arg(QRegularExpression::escape(info.fileName()),
                                           QRegularExpression::escape(QLatin1String(kTempSuffix))));
    const QDir dir = info.absoluteDir();
    int removed = 0;
    const QStringList names =
        dir.entryList({info.fileName() + QLatin1String(kTempSuffix) + QStringLiteral("*")},
                      QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!ours.match(name).hasMatch())
            continue;
        const QByteArray file = QFile::encodeName(dir.filePath(name));
        const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {
        };
        // A running writer holds its file locked until the rename.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            stillNamed(fd, file) && ::unlink(file.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

} // namespace brindock::winereg
