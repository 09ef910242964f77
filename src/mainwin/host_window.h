#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class TForm1;
namespace brindock
{
class Led;
}

// The Host window: how far hosting has come (a LED per step, in the main window's colours), what it
// means for joiners, the address they type with a Copy button, and the game start. It shows the main
// window's host mode; closing it ends host mode.
class HostWindow : public QDialog
{
    Q_OBJECT
public:
    explicit HostWindow(TForm1& form, QWidget* parent = nullptr);
    ~HostWindow() override;

    brindock::Led* routerLed = nullptr;
    brindock::Led* mappingLed = nullptr;
    brindock::Led* publicLed = nullptr;
    brindock::Led* verdictLed = nullptr;
    QLabel* verdictText = nullptr;
    QLineEdit* joinAddress = nullptr;
    QPushButton* copyButton = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;

    // The close box, Escape and the stop button end host mode.
    void reject() override;

private:
    void showStatus();

    TForm1& m_form;
};
