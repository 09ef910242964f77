#pragma once

#include "game/registry/registry_value.h"

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace brindock::winereg
{

// Hands registry changes to the wineserver that runs for a prefix, which would overwrite any edit of
// its files. One `wine reg import` runs at a time; changes that arrive meanwhile wait in one batch in
// which a later value of the same name replaces the earlier one, so the changes keep their order and
// the last one wins. Nothing here waits: the window goes on while wine runs.
class ServerWriter : public QObject
{
    Q_OBJECT
public:
    ServerWriter(QString prefix, QString wineCommand, QObject* parent = nullptr);
    ~ServerWriter() override;

    void createKey(const QStringList& path);
    void setValue(const QStringList& path, const QString& name, const reg::Value& value);

    // The value most recently handed over, while it may not have reached the file yet.
    std::optional<reg::Value> handedOver(const QStringList& path, const QString& name) const;
    bool busy() const;
    // Lets the event loop run until every change is done, at most `timeoutMs`; for the program's end.
    bool waitUntilDone(int timeoutMs);
    // Forgets the values handed over once their server has ended and saved them.
    void forgetHandedOver();
    // How many `wine reg import` runs were started so far.
    int runsStarted() const { return m_runs; }

signals:
    void done();
    // A batch failed; the names of the values it held, and why, in words for the player.
    void failed(const QStringList& valueNames, const QString& why);

private:
    struct Change {
        QStringList path;
        std::optional<QString> name; // none: only create the key
        reg::Value value;
    };
    void add(Change change);
    void startNext();
    void finished(bool ok, const QString& why = QString());
    QByteArray importFile(const QList<Change>& batch) const;

    QString m_prefix;
    QString m_wine;
    QList<Change> m_waiting;
    QList<Change> m_running;
    QList<Change> m_handedOver;
    QProcess* m_process = nullptr;
    bool m_underWay = false;
    int m_runs = 0;
    std::unique_ptr<QTemporaryDir> m_dir;
};

} // namespace brindock::winereg
