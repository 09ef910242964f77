#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QTimer;
class TForm1;
namespace brindock
{
class Led;
}

// The Host window: how far hosting has come (a LED per step, in the main window's colours), what it
// means for joiners, the address they type and the code, each with a Copy button, the joiners linked by
// the code, and the game start. It
// shows the main window's host mode; closing it ends host mode. When host mode has ended while the game still
// holds its port, it shows again until the port is free, to say what to do.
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
    QLineEdit* joinCode = nullptr;
    QPushButton* copyCodeButton = nullptr;
    QLabel* joinersText = nullptr;
    QTextEdit* joinersList = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;

    // The close box, Escape and the stop button end host mode.
    void reject() override;

    // Shows `text` under the LEDs whole: the text wraps, and where it takes more lines than the room
    // laid out for it, it and the window grow and what is below it moves down.
    void showVerdictText(const QString& text);
    // Lists the joiners linked by the code, one line each as status gives them, under a heading that
    // counts them (or says there are none). The list grows with its lines up to a few and scrolls
    // beyond, so the window stays small with every joiner there; a keyboard reaches each line. While
    // there are any, the list is read again every second for their time, in place: where its reader
    // has scrolled to and put the caret stays.
    void showJoiners(const QStringList& lines);

private:
    void showStatus();
    void showGamePortWait();
    // Sizes the verdict's text and the joiners' list to what they hold and moves what is below them.
    void fitTexts();
    // The joiners' list's height for its lines: none when empty, at most the room for a few.
    int joinersListHeight() const;

    // What lies below the verdict's text, at its place as laid out.
    struct Below {
        QWidget* widget;
        int y;
    };
    QList<Below> m_below;
    QTimer* m_joinerClock = nullptr;
    // Shown again, without taking the focus, to say that the game still holds its port after hosting.
    bool m_shownForGamePort = false;

    TForm1& m_form;
};
