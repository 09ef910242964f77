#pragma once

#include <QString>

class QObject;

namespace brindock
{

// What shows a report in a box. The bottom layer knows no widget: the window side installs the
// boxes (mainwin/error_boxes.h) through ErrorReport::setBoxes.
class ErrorBoxes
{
public:
    virtual ~ErrorBoxes() = default;

    // True when a box can be shown now, that is while a widget application runs.
    virtual bool canShow() const = 0;

    // Opens a box without a loop of its own and returns it. The box deletes itself when the player
    // closes it; its destroyed() signal tells the report.
    virtual QObject* open(const QString& title, const QString& message) = 0;

    // Shows a box and returns once the player has closed it.
    virtual void showAndWait(const QString& title, const QString& message) = 0;
};

// Where an error that escaped a handler ends up: a message box in the window front end, a line on
// stderr in the headless one. There is one report sink for the whole program.
class ErrorReport
{
public:
    // Dialog, not MessageBox: windows.h makes that name a macro.
    enum class Style { Dialog, Stderr };

    static void setStyle(Style style);
    static Style style();

    // The boxes of the Dialog style; without them, or while they cannot show, a report goes to
    // stderr as in the Stderr style. The report does not own them; nullptr takes them away.
    static void setBoxes(ErrorBoxes* boxes);

    // Shows the report. While a report box is open no second box is stacked on it: a repeat of the
    // message that is open is dropped; another message waits and is shown when the open box closes.
    static void show(const QString& message);

    // True while a report box is open.
    static bool boxOpen();

    // Set once the loop has ended: a report then waits in its own box until the player closes it,
    // since nothing would show a box that does not.
    static void setLoopEnded(bool ended);
};

} // namespace brindock
