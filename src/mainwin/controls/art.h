#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>

namespace brindock
{

// The window and application icon (32 x 32).
QIcon appIcon();

// The main window's start picture as stored (48 x 48, 24-bit).
QImage startImage();

// The About window's picture as stored (413 x 285).
QImage aboutImage();

// `image` stretched to `size` (in the screen's device-independent pixels, drawn at `devicePixelRatio`)
// with the colour of its bottom-left pixel left out, the way a picture marked transparent is drawn.
QPixmap transparentStretched(const QImage& image, QSize size, qreal devicePixelRatio = 1.0);

} // namespace brindock
