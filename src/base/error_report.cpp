#include "base/error_report.h"

#include "base/std_streams.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

namespace brindock
{
namespace
{

ErrorReport::Style g_style = ErrorReport::Style::Dialog;
QPointer<QMessageBox> g_openBox;
QString g_openMessage;
QStringList g_waiting;
bool g_loopEnded = false;

void openBox(const QString& message);

void showNextWaiting()
{
    g_openBox.clear();
    g_openMessage.clear();
    if (!g_waiting.isEmpty())
        openBox(g_waiting.takeFirst());
}

void openBox(const QString& message)
{
    // The box is opened without a loop of its own: the handler that failed has already ended, and
    // timer ticks and socket events go on while the player reads it.
    auto* box =
        new QMessageBox(QMessageBox::Critical, QCoreApplication::applicationName(), message, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    g_openBox = box;
    g_openMessage = message;
    QObject::connect(box, &QObject::destroyed, [] { showNextWaiting(); });
    box->open();
}

} // namespace

void ErrorReport::setStyle(Style style)
{
    g_style = style;
}
ErrorReport::Style ErrorReport::style()
{
    return g_style;
}
bool ErrorReport::boxOpen()
{
    return !g_openBox.isNull();
}
void ErrorReport::setLoopEnded(bool ended)
{
    g_loopEnded = ended;
}

void ErrorReport::show(const QString& message)
{
    if (g_style == Style::Stderr || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        writeStdLine(StdStream::Err, QCoreApplication::applicationName() + QStringLiteral(": ") + message);
        return;
    }
    if (g_loopEnded) {
        QMessageBox::critical(nullptr, QCoreApplication::applicationName(), message);
        return;
    }
    if (g_openBox) {
        if (message != g_openMessage && !g_waiting.contains(message))
            g_waiting.append(message);
        return;
    }
    openBox(message);
}

} // namespace brindock
