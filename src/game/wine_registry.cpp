/*
 * Opens, reads and writes the keys of a prefix's user.reg, choosing for each change between the
 * file and a running wineserver. openKey() creates a missing key and returns a small object that
 * keeps the path and passes its calls back to the registry, which reads the file afresh each time.
 * throughServer() makes the choice: a change goes to the ServerWriter, or into a parsed RegFile
 * that replaceFileAtomically() swaps in. Reads ask the writer for values handed over before they
 * look at the file.
 */
#include "game/wine_registry.h"

#include "game/wine_reg_file.h"
#include "game/wine_server_probe.h"
#include "game/wine_server_writer.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brindock::winereg
{

namespace
{

QString fromU16(std::u16string_view text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::optional<QByteArray> readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Holds a reference to its registry, so it must not outlive it.
class WineKey : public reg::OpenKey
{
public:
    WineKey(WineRegistry& registry, QStringList path) : m_registry(registry), m_path(std::move(path)) {}
    reg::Lookup read(std::u16string_view name) override { return m_registry.read(m_path, fromU16(name)); }
    bool write(std::u16string_view name, const reg::Value& value) override
    {
        return m_registry.write(m_path, fromU16(name), value);
    }

private:
    WineRegistry& m_registry;
    QStringList m_path;
};

} // namespace

bool replaceFileAtomically(const QString& path, const QByteArray& bytes)
{
    // Renaming over a link would replace the link itself. A link whose target is missing gives an
    // empty path and fails here.
    const QString target = QFileInfo(path).isSymLink() ? QFileInfo(path).canonicalFilePath() : path;
    if (target.isEmpty())
        return false;
    struct stat st {
    };
    const QByteArray targetName = QFile::encodeName(target);
    // The mode and owner come from the existing file, so one that is missing is an error and is
    // not created.
    if (::stat(targetName.constData(), &st) != 0)
        return false;

    // The same folder keeps both names on one file system, which rename() needs; mkstemp() fills
    // in the X's in place.
    QByteArray temp = targetName + ".brindock-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = true;
    // write() may take less than asked: if 4096 of 10000 bytes go, the next round offers the
    // remaining 5904. An interrupted call is simply repeated.
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    ok = ok && ::fchmod(fd, st.st_mode & 07777) == 0;
    if (ok && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
        (void)!::fchown(fd, st.st_uid, st.st_gid); // best effort: only root may give a file away
    // The data must reach the disk before the rename, or a crash could leave the name pointing at
    // an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close() stands first so that the descriptor is released even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.constData(), targetName.constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

WineRegistry::WineRegistry(QString prefix, QString wineCommand)
    : m_prefix(std::move(prefix)), m_writer(std::make_unique<ServerWriter>(m_prefix, std::move(wineCommand)))
{
}

// Defined here because the unique_ptr needs the full ServerWriter type, which the header only
// declares.
WineRegistry::~WineRegistry() = default;

QString WineRegistry::userRegPath() const
{
    return m_prefix + QStringLiteral("/user.reg");
}

bool WineRegistry::busy() const
{
    return m_writer->busy();
}

bool WineRegistry::waitUntilDone(int timeoutMs)
{
    return m_writer->waitUntilDone(timeoutMs);
}

bool WineRegistry::throughServer()
{
    // Changes waiting for the server go first, whatever runs now, so that they keep their order.
    if (m_writer->busy())
        return true;
    if (wineServerRunning(m_prefix))
        return true;
    m_writer->forgetHandedOver(); // the server that took them has saved them and gone
    return false;
}

std::unique_ptr<reg::OpenKey> WineRegistry::openKey(std::u16string_view pathText)
{
    if (!QFileInfo(m_prefix).isDir() || !QFileInfo(userRegPath()).isFile())
        return nullptr;
    // Empty parts are dropped, so the leading backslash of \Software\Wine does not become a
    // nameless first level.
    const QStringList path = fromU16(pathText).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (path.isEmpty())
        return nullptr;
    const auto bytes = readAll(userRegPath());
    if (!bytes)
        return nullptr;
    auto file = RegFile::parse(*bytes);
    if (!file) // wineserver would not load it either; writing to it would be lost
        return nullptr;
    if (!file->hasKey(path)) {
        if (throughServer()) {
            m_writer->createKey(path);
        } else {
            file->createKey(path, QDateTime::currentMSecsSinceEpoch());
            if (!replaceFileAtomically(userRegPath(), file->bytes()))
                return nullptr;
        }
    }
    return std::make_unique<WineKey>(*this, path);
}

reg::Lookup WineRegistry::read(const QStringList& path, const QString& name)
{
    // The file may not show a change that the server has taken, so a value handed over wins until
    // throughServer() has the writer forget it.
    if (const auto given = m_writer->handedOver(path, name))
        return reg::Lookup{reg::Lookup::Status::Found, *given};
    const auto bytes = readAll(userRegPath());
    if (!bytes)
        return reg::Lookup{}; // as a size that cannot be learned: empty
    const auto file = RegFile::parse(*bytes);
    if (!file)
        return reg::Lookup{}; // as a size that cannot be learned: empty
    if (const auto value = file->value(path, name))
        return reg::Lookup{reg::Lookup::Status::Found, *value};
    return reg::Lookup{};
}

bool WineRegistry::write(const QStringList& path, const QString& name, const reg::Value& value)
{
    if (throughServer()) {
        // True means only that the change was handed over; a failure after that is not seen here.
        m_writer->setValue(path, name, value);
        return true;
    }
    const auto bytes = readAll(userRegPath());
    if (!bytes)
        return false;
    auto file = RegFile::parse(*bytes);
    if (!file)
        return false;
    if (!file->setValue(path, name, value, QDateTime::currentMSecsSinceEpoch()))
        return true; // already so
    return replaceFileAtomically(userRegPath(), file->bytes());
}

} // namespace brindock::winereg
