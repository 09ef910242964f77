#include "game/registry/wine_registry.h"

#include "game/registry/atomic_replace.h"
#include "game/registry/u16_text.h"
#include "game/registry/wine_reg_file.h"
#include "game/registry/wine_server_probe.h"
#include "game/registry/wine_server_writer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brindock::winereg
{

// What tells one state of the file from another without reading it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    qint64 mtimeNs = -1;
    bool operator==(const FileStamp&) const = default;
};

struct WineRegistry::Loaded {
    FileStamp stamp;             // of the file that `file` was read from or written to
    std::optional<RegFile> file; // none while it is read anew
    // A file's time stamp moves in steps of the system's clock tick: a change within the tick of
    // the last one keeps the stamp. So an equal stamp means an unchanged file only when the file
    // was read well after its last change, and never right after it was written here.
    bool stampTells = false;
};

namespace
{

using reg::fromU16;

// Much longer than any clock tick of a file system's time stamps.
constexpr qint64 kStampTickMarginNs = 1000000000;

FileStamp stampOf(const struct stat& st)
{
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::optional<FileStamp> stampOf(const QString& path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return stampOf(st);
}

class WineKey : public reg::OpenKey
{
public:
    WineKey(WineRegistry& registry, QStringList path, std::shared_ptr<WineRegistry::Loaded> held)
        : m_registry(registry), m_path(std::move(path)), m_held(std::move(held))
    {
    }
    reg::Lookup read(std::u16string_view name) override { return m_registry.read(m_path, fromU16(name)); }
    bool write(std::u16string_view name, const reg::Value& value) override
    {
        return m_registry.write(m_path, fromU16(name), value);
    }
    std::u16string writeFailure() const override { return reg::toU16(m_registry.writeFailure()); }

private:
    WineRegistry& m_registry;
    QStringList m_path;
    std::shared_ptr<WineRegistry::Loaded> m_held; // the file as read, while the key is open
};

} // namespace

WineRegistry::WineRegistry(QString prefix, QString wineCommand)
    : m_prefix(std::move(prefix)), m_writer(std::make_unique<ServerWriter>(m_prefix, std::move(wineCommand)))
{
}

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

void WineRegistry::setUnusableFileReport(std::function<void(const QString&)> report)
{
    m_unusableReport = std::move(report);
}

void WineRegistry::setNoticeReport(std::function<void(const QString&)> report)
{
    m_noticeReport = std::move(report);
}

void WineRegistry::notice(bool& told, const QString& line)
{
    if (told || !m_noticeReport)
        return;
    told = true;
    m_noticeReport(line);
}

QString WineRegistry::problem() const
{
    const QString prefix = QDir::toNativeSeparators(m_prefix);
    if (!QFileInfo(m_prefix).isDir())
        return QStringLiteral(
                   "the Wine prefix %1 does not exist: the game's settings cannot be read or written "
                   "until the game has run there")
            .arg(prefix);
    if (!QFileInfo(userRegPath()).isFile())
        return QStringLiteral(
                   "the Wine prefix %1 has no user.reg: the game's settings cannot be read or written "
                   "until the game has run there")
            .arg(prefix);
    return m_unusable;
}

void WineRegistry::reportUnusable(const QString& why)
{
    m_unusable = QStringLiteral("%1 cannot be used: %2").arg(QDir::toNativeSeparators(userRegPath()), why);
    if (m_unusableReported || !m_unusableReport)
        return;
    m_unusableReported = true;
    m_unusableReport(QStringLiteral("Cannot use the game's settings in %1: %2. The file is left as it is; "
                                    "until it is mended the game's network port stays unchanged, and the "
                                    "game may clash with Brindock on port 6112.")
                         .arg(QDir::toNativeSeparators(userRegPath()), why));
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

std::shared_ptr<WineRegistry::Loaded> WineRegistry::load()
{
    std::shared_ptr<Loaded> held = m_loaded.lock();
    const auto now = stampOf(userRegPath());
    if (!now)
        return nullptr; // gone: as a prefix without user.reg
    if (held && held->file && held->stampTells && held->stamp == *now)
        return held;
    if (held)
        held->file.reset(); // never two copies of a large file at once
    const qint64 readAtNs = QDateTime::currentMSecsSinceEpoch() * 1000000;

    // Opened without blocking: should a FIFO have taken the file's place since it was looked at, the
    // open must not wait for a writer.
    const int fd =
        ::open(QFile::encodeName(userRegPath()).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        reportUnusable(
            QStringLiteral("it cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return nullptr;
    }
    QFile file;
    struct stat st {
    };
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        reportUnusable(QStringLiteral("it cannot be read (%1)").arg(file.errorString()));
        return nullptr;
    }
    auto parsed = RegFile::parse(bytes);
    if (!parsed) { // wineserver would not load it either; writing to it would be lost
        reportUnusable(refusalReason(bytes));
        return nullptr;
    }
    m_unusable.clear();
    const FileStamp stamp = stampOf(st);
    const bool stampTells = readAtNs > stamp.mtimeNs + kStampTickMarginNs;
    if (held) {
        held->file = std::move(parsed); // the keys that hold it see the file as it is now
        held->stamp = stamp;
        held->stampTells = stampTells;
    } else {
        held = std::make_shared<Loaded>(Loaded{stamp, std::move(parsed), stampTells});
        m_loaded = held;
    }
    return held;
}

bool WineRegistry::store(Loaded& loaded)
{
    struct stat before {
    };
    const bool readOnly = ::stat(QFile::encodeName(userRegPath()).constData(), &before) == 0 &&
                          (before.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    const bool ok = replaceFileAtomically(userRegPath(), loaded.file->bytes(), &m_writeFailure);
    // Written all the same, as wineserver writes it when it saves (a new file renamed over it, whatever
    // the old one's mode): left unwritten, the game would keep port 6112 and clash with Brindock. The
    // mode stays as it was; the player is told once.
    if (ok && readOnly)
        notice(
            m_readOnlyTold,
            QStringLiteral("%1 is read-only; the game's settings were written into it all the same, as Wine "
                           "does, and it stays read-only")
                .arg(QDir::toNativeSeparators(userRegPath())));
    // What was changed here is the file now, but another program's change within the same clock
    // tick would not show in its stamp: the next use reads it again.
    loaded.stampTells = false;
    return ok;
}

std::unique_ptr<reg::OpenKey> WineRegistry::openKey(std::u16string_view pathText)
{
    if (!QFileInfo(m_prefix).isDir() || !QFileInfo(userRegPath()).isFile()) {
        const QString why = problem();
        notice(m_missingTold, why.left(1).toUpper() + why.mid(1));
        return nullptr;
    }
    const QStringList path = fromU16(pathText).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (path.isEmpty())
        return nullptr;
    if (!m_leftoversRemoved) {
        // Temporary files of earlier runs killed before their rename; never one a running
        // program is writing.
        m_leftoversRemoved = true;
        removeAbandonedTempFiles(userRegPath());
    }
    auto loaded = load();
    if (!loaded)
        return nullptr;
    if (!loaded->file->hasKey(path)) {
        if (throughServer()) {
            m_writer->createKey(path);
        } else {
            loaded->file->createKey(path, QDateTime::currentMSecsSinceEpoch());
            if (!store(*loaded))
                return nullptr;
        }
    }
    return std::make_unique<WineKey>(*this, path, std::move(loaded));
}

reg::Lookup WineRegistry::read(const QStringList& path, const QString& name)
{
    if (const auto given = m_writer->handedOver(path, name))
        return reg::Lookup{reg::Lookup::Status::Found, *given};
    const auto loaded = load();
    if (!loaded)
        return reg::Lookup{}; // as a size that cannot be learned: empty
    if (const auto value = loaded->file->value(path, name))
        return reg::Lookup{reg::Lookup::Status::Found, *value};
    return reg::Lookup{};
}

bool WineRegistry::write(const QStringList& path, const QString& name, const reg::Value& value)
{
    m_writeFailure.clear();
    if (throughServer()) {
        m_writer->setValue(path, name, value);
        return true;
    }
    const auto loaded = load();
    if (!loaded)
        return false;
    if (!loaded->file->setValue(path, name, value, QDateTime::currentMSecsSinceEpoch()))
        return true; // already so
    return store(*loaded);
}

} // namespace brindock::winereg
