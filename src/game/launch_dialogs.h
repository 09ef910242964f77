#pragma once

class QFileDialog;
class QWidget;

namespace brindock
{

// The form's open-file dialog "od": made on first use as a child of the form and kept, so that it
// opens where the player last looked. It shows as the system's own dialog where there is one (Windows'
// and, through Qt's platform theme, the desktop's on Linux), else as Qt's.
QFileDialog* gameFileDialog(QWidget* form);

// Shows, modally and centred on the screen, the message that no game file was found. Returns when
// the player has closed it; timers and sockets go on being served meanwhile.
void showGameFileMissing();

} // namespace brindock
