/*
 * Sends each report to stderr, to a box that waits, or to a box on the running loop, according to
 * the state kept here. On the loop one box is open at a time, and its destruction opens the next
 * waiting message in order of arrival.
 */
#include "base/error_report.h"

#include "base/std_streams.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace brindock
{
namespace
{

ErrorReport::Style g_style = ErrorReport::Style::Dialog;
ErrorBoxes* g_boxes = nullptr;
// Becomes null by itself when the box is deleted, so boxOpen() needs no bookkeeping.
QPointer<QObject> g_openBox;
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
    QObject* box = g_boxes->open(QCoreApplication::applicationName(), message);
    g_openBox = box;
    g_openMessage = message;
    // This connection drives the queue: without it the waiting messages would stay unseen.
    QObject::connect(box, &QObject::destroyed, [] { showNextWaiting(); });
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
void ErrorReport::setBoxes(ErrorBoxes* boxes)
{
    g_boxes = boxes;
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
    // Comes first, so the code below can rely on g_boxes being set.
    if (g_style == Style::Stderr || !g_boxes || !g_boxes->canShow()) {
        writeStdLine(StdStream::Err, QCoreApplication::applicationName() + QStringLiteral(": ") + message);
        return;
    }
    if (g_loopEnded) {
        g_boxes->showAndWait(QCoreApplication::applicationName(), message);
        return;
    }
    // With A open, reports of A, B and B leave one B waiting.
    if (g_openBox) {
        if (message != g_openMessage && !g_waiting.contains(message))
            g_waiting.append(message);
        return;
    }
    openBox(message);
}

} // namespace brindock
