#pragma once

// A process that holds a lock as a running wineserver holds its server folder's lock file.

#include <QFile>
#include <QString>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// A process that holds a write lock on the file, as a running wineserver does, until it is killed.
struct LockHolder {
    pid_t pid = -1;
    explicit LockHolder(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(name.constData(), O_RDWR);
            struct flock lock {
            };
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_len = 1;
            const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            ::pause();
            ::_exit(0);
        }
        char ok = '0';
        (void)!::read(ready[0], &ok, 1);
        ::close(ready[0]);
        ::close(ready[1]);
        if (ok != '1')
            pid = -1;
    }
    ~LockHolder()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};
