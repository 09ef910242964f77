#pragma once

#include <QString>
#include <functional>

namespace brindock
{

// Where an error that escaped a handler ends up: a message box in the window front end, a line on
// stderr in the headless one. There is one report sink for the whole program.
class ErrorReport
{
public:
    // Dialog, not MessageBox: windows.h makes that name a macro.
    enum class Style { Dialog, Stderr };

    static void setStyle(Style style);
    static Style style();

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
