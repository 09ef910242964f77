#pragma once

#include "mainwin/controls/qt_color.h"

#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QRect>
#include <QString>

// Small pieces of look that the three windows share.
namespace brindock
{

// Sets one colour of `widget`'s palette. A Window colour is also painted behind the widget.
void setColour(QWidget* widget, QPalette::ColorRole role, NamedColor colour);

// A label at `geometry` with its text at the top left, like the windows' labels, painting `background`
// behind its text. Its font is its parent's until one is set.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry,
                  NamedColor background);

// A label as above with its own font and text colour.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry,
                  NamedColor background, const QFont& font, NamedColor textColour);

// Title-bar buttons of a fixed-size window.
enum class TitleButtons { CloseBox, None };

// Makes `window` a window of fixed client size `client`, with a title bar that has the given buttons
// and nothing to resize, minimise or maximise it with, in the style's standard (light) colours.
void makeFixedWindow(QWidget* window, QSize client, TitleButtons buttons, bool toolWindow);

// Places `window`'s client area at the centre of `area`.
void centreIn(QWidget* window, const QRect& area);

// The frame shared by Help and About: a fixed-size tool window in the desktop colour with the
// window font, centred on the screen.
void setUpInfoWindow(QWidget* window, const char* name, const QString& caption, QSize client,
                     TitleButtons buttons);

} // namespace brindock
