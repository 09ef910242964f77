/*
 * Gives windows and labels their shared look through palettes, fixed sizes and window flags.
 * setUpInfoWindow combines the other helpers: makeFixedWindow first, then font and colours, then
 * centreIn. That order matters, because makeFixedWindow replaces the window's palette and sets the
 * size that centring reads.
 */
#include "mainwin/controls/window_look.h"

#include "mainwin/controls/fonts.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

namespace brindock
{
namespace
{

// Puts a fixed-size window back to its normal state when something (a window manager's menu, a
// double click on the title bar, the platform) maximises it or makes it full screen.
class StayNormal : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WindowStateChange) {
            auto* window = static_cast<QWidget*>(watched);
            const Qt::WindowStates state = window->windowState();
            // Clears just these two bits, so a minimised window stays minimised. The change raises
            // another WindowStateChange, which finds the bits clear and ends there.
            if (state & (Qt::WindowMaximized | Qt::WindowFullScreen))
                window->setWindowState(state & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
        }
        return false;
    }
};

} // namespace

void setColour(QWidget* widget, QPalette::ColorRole role, NamedColor colour)
{
    // Works on a copy of the current palette, so roles set earlier keep their colours.
    QPalette palette = widget->palette();
    palette.setColor(role, toQColor(colour));
    widget->setPalette(palette);
    // A plain child widget does not paint its Window colour unless auto-fill is on.
    if (role == QPalette::Window)
        widget->setAutoFillBackground(true);
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry,
                  NamedColor background)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    setColour(label, QPalette::Window, background);
    return label;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry,
                  NamedColor background, const QFont& font, NamedColor textColour)
{
    QLabel* label = makeLabel(parent, name, text, geometry, background);
    label->setFont(font);
    setColour(label, QPalette::WindowText, textColour);
    return label;
}

void makeFixedWindow(QWidget* window, QSize client, TitleButtons buttons, bool toolWindow)
{
    Qt::WindowFlags flags = (toolWindow ? Qt::Tool : Qt::Window) | Qt::CustomizeWindowHint |
                            Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint;
    if (buttons == TitleButtons::CloseBox)
        flags |= Qt::WindowCloseButtonHint;
    // Changing the flags hides a visible window, so call this before showing it.
    window->setWindowFlags(flags);
    // The style's own light colours, whatever the desktop's theme: the windows have colours of their
    // own that are made to go with them.
    window->setPalette(window->style()->standardPalette());
    window->setFixedSize(client);
    // The window is the filter's parent and deletes it. A second call would add a second filter.
    window->installEventFilter(new StayNormal(window));
}

void centreIn(QWidget* window, const QRect& area)
{
    // Needs the final size. For a 298 x 144 window in a 1920 x 1080 area at the origin, the centre
    // is (959, 539) and the window moves to (810, 467).
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

void setUpInfoWindow(QWidget* window, const char* name, const QString& caption, QSize client,
                     TitleButtons buttons)
{
    window->setObjectName(QLatin1String(name));
    window->setWindowTitle(caption);
    // Must come before the setColour calls below, whose colours its standard palette would
    // overwrite.
    makeFixedWindow(window, client, buttons, true);
    window->setFont(windowFont(Face::Sans, 11));
    setColour(window, QPalette::Window, NamedColor::clBackground);
    setColour(window, QPalette::WindowText, NamedColor::clWindowText);
    // Without a screen the window keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        centreIn(window, screen->geometry());
}

} // namespace brindock
