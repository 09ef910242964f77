#include "mainwin/controls/art.h"

#include <QColor>

// The resources live in a static library: nothing would pull their registration into the program
// unless something calls it by name.
static void initArtResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(brindock);
        return true;
    }();
    (void)done;
}

namespace brindock
{

QIcon appIcon()
{
    initArtResources();
    return QIcon(QStringLiteral(":/brindock/icon32.png"));
}

QImage startImage()
{
    initArtResources();
    return QImage(QStringLiteral(":/brindock/start48.png"));
}

QImage aboutImage()
{
    initArtResources();
    return QImage(QStringLiteral(":/brindock/about.jpg"));
}

QPixmap transparentStretched(const QImage& image, QSize size, qreal devicePixelRatio)
{
    if (image.isNull() || size.isEmpty())
        return {};
    QImage keyed = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = keyed.pixel(0, keyed.height() - 1) | 0xff000000u;
    for (int y = 0; y < keyed.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x) {
            if ((line[x] | 0xff000000u) == key)
                line[x] = 0;
        }
    }
    // Scaled premultiplied, so the left-out pixels add no colour to the smoothed edges.
    QPixmap stretched = QPixmap::fromImage(
        keyed.convertToFormat(QImage::Format_ARGB32_Premultiplied)
            .scaled(size * devicePixelRatio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    stretched.setDevicePixelRatio(devicePixelRatio);
    return stretched;
}

} // namespace brindock
