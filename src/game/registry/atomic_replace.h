#pragma once

#include <QByteArray>
#include <QString>

namespace brindock::winereg
{

// Replaces the file with `bytes` atomically (a new file in the same folder, then a rename), keeping
// its mode and owner; a symbolic link is followed and its target replaced. The new file is named
// `<target>.brindock-XXXXXX` and holds an exclusive lock (flock) for as long as it has that name, so
// that a file of that name without a lock is one whose writer died before the rename. On failure the
// file is as it was, no new file is left, and `why` (when given) says what the system refused.
bool replaceFileAtomically(const QString& path, const QByteArray& bytes, QString* why = nullptr);

// Removes the files that replaceFileAtomically left next to `path`'s target when its process was
// killed before the rename: those of that name that no process holds locked. A file whose lock
// cannot be taken (a running writer, or a file system without locks) stays. Returns how many went.
int removeAbandonedTempFiles(const QString& path);

} // namespace brindock::winereg
