// Draws Brindock's pictures with QPainter, so that every picture the program shows comes from this
// source: the window icon (32 x 32, 24-bit) and its larger desktop sizes, the main window's start
// picture (48 x 48, 24-bit, on a key colour that is drawn transparent) and the About picture (a
// 413 x 285 JPEG), and the icon file of the Windows program.
//
//   draw-art <output-dir>
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>
#include <cmath>
#include <cstdint>

namespace
{

// The start picture's background. Its bottom-left pixel tells the window which colour to leave out.
const QColor kKeyColour(255, 0, 255);

const QColor kGold(242, 193, 78);
const QColor kDarkGold(122, 78, 12);
const QColor kSignalGreen(70, 235, 90);

// A small fixed-seed generator, so the stars fall in the same places on every run.
struct Lcg {
    std::uint32_t state;
    // Steps the state first, then scales it, so a result runs from 0 up to just below 1. Each call
    // shifts the sequence: adding or dropping one in the star loop moves the stars that follow.
    double next()
    {
        state = state * 1664525u + 1013904223u;
        // Leaves out the low 8 bits, which repeat in short cycles in a generator that wraps at
        // 2^32. A state of 0x80000000 gives 0x800000 / 0x1000000 = 0.5.
        return double(state >> 8) / double(1u << 24);
    }
};

// --- icon -------------------------------------------------------------------------------------------

// Draws the icon in a 32-unit square: an arch bridge over water under a green signal light. With
// `rounded` the tile gets round corners on a transparent ground (desktop sizes); without, it fills the
// whole square (the 24-bit window icon).
void paintIcon(QPainter& p, bool rounded)
{
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    if (rounded)
        tile.addRoundedRect(QRectF(0.5, 0.5, 31, 31), 6, 6);
    else
        tile.addRect(QRectF(0, 0, 32, 32));
    p.setClipPath(tile);

    QLinearGradient sky(0, 0, 0, 32);
    sky.setColorAt(0, QColor(28, 76, 132));
    sky.setColorAt(0.7, QColor(14, 40, 78));
    sky.setColorAt(1, QColor(8, 24, 48));
    p.fillPath(tile, sky);

    // Water.
    QLinearGradient water(0, 23, 0, 32);
    water.setColorAt(0, QColor(16, 96, 140));
    water.setColorAt(1, QColor(8, 50, 86));
    p.fillRect(QRectF(0, 23, 32, 9), water);
    p.setPen(QPen(QColor(140, 210, 240, 170), 1.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(7, 26.5), QPointF(12, 26.5));
    p.drawLine(QPointF(19, 28.5), QPointF(25, 28.5));

    // The arch and its two piers.
    const QPen outline(kDarkGold, 1.0);
    QPainterPath arch;
    arch.moveTo(4.5, 24);
    arch.cubicTo(8, 14.5, 24, 14.5, 27.5, 24);
    p.setPen(QPen(kDarkGold, 4.2, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arch);
    p.setPen(QPen(kGold, 2.4, Qt::SolidLine, Qt::FlatCap));
    p.drawPath(arch);

    // Hangers from the deck down to the arch.
    p.setPen(QPen(kGold, 1.1));
    for (double x : {10.0, 13.0, 16.0, 19.0, 22.0}) {
        // t runs from 0 to 1 between the arch's feet at 4.5 and 27.5, and the parabola below comes
        // close to the drawn curve: its crown is at 24 - 7.1 = 16.9. For x = 10, t is about 0.24
        // and archY about 18.8. Moving the arch means changing these numbers too.
        const double t = (x - 4.5) / 23.0;
        const double archY = 24 - 4 * 7.1 * t * (1 - t);
        p.drawLine(QPointF(x, 16.5), QPointF(x, archY));
    }

    // Painted after the arch and hangers so that the deck hides their upper ends; the middle
    // hanger, from 16.5 to 16.9, lies wholly beneath it.
    p.setPen(outline);
    p.setBrush(QColor(236, 236, 228));
    p.drawRect(QRectF(1.5, 14.5, 29, 2.6)); // deck
    QLinearGradient stone(0, 0, 4, 0);
    stone.setColorAt(0, QColor(210, 205, 190));
    stone.setColorAt(1, QColor(150, 145, 132));
    p.setBrush(stone);
    p.drawRect(QRectF(2.5, 17, 3.5, 10));
    p.drawRect(QRectF(26, 17, 3.5, 10));

    // Signal light with two waves either side: the game travels across.
    QRadialGradient glow(QPointF(16, 8), 6);
    glow.setColorAt(0, QColor(170, 255, 170, 200));
    glow.setColorAt(1, QColor(70, 235, 90, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(16, 8), 6, 6);
    p.setPen(QPen(QColor(10, 60, 20), 0.8));
    p.setBrush(kSignalGreen);
    p.drawEllipse(QPointF(16, 8), 2.4, 2.4);
    p.setBrush(Qt::NoBrush);
    for (double r : {5.0, 8.0}) {
        p.setPen(QPen(QColor(200, 255, 200, r < 6 ? 230 : 150), 1.4, Qt::SolidLine, Qt::RoundCap));
        const QRectF box(16 - r, 8 - r, 2 * r, 2 * r);
        // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock: 150 to 210
        // degrees is the left wave, -30 to 30 the right.
        p.drawArc(box, 150 * 16, 60 * 16);
        p.drawArc(box, -30 * 16, 60 * 16);
    }

    if (rounded) {
        // The clip runs along the middle of the border and would cut off its outer half; the
        // tile's inset of 0.5 leaves that half just enough room.
        p.setClipping(false);
        p.setPen(QPen(QColor(4, 14, 30), 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tile);
    }
}

// Scales the 32-unit drawing to the target size, so 256 paints the shapes at factor 8 rather than
// enlarging pixels. The result has an alpha channel only when `rounded` is set.
QImage drawIcon(int size, bool rounded)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(size / 32.0, size / 32.0);
    paintIcon(p, rounded);
    p.end();
    // Dropping alpha loses nothing here, since the square tile has painted every pixel opaque.
    return rounded ? image : image.convertToFormat(QImage::Format_RGB888);
}

// --- start picture ----------------------------------------------------------------------------------

// A war shield with a "go" arrow: click it and the game starts.
void paintStart(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);

    QPainterPath shield;
    shield.moveTo(24, 3.5);
    shield.cubicTo(30, 6.5, 36, 7, 42, 6.5);
    shield.cubicTo(42.5, 24, 37, 37, 24, 45);
    shield.cubicTo(11, 37, 5.5, 24, 6, 6.5);
    shield.cubicTo(12, 7, 18, 6.5, 24, 3.5);
    shield.closeSubpath();

    QRadialGradient field(QPointF(20, 16), 30);
    field.setColorAt(0, QColor(214, 52, 52));
    field.setColorAt(0.6, QColor(150, 20, 28));
    field.setColorAt(1, QColor(88, 8, 14));
    // The widest stroke comes first and reaches 2.5 units beyond the path, from y = 1 at the tip
    // to 47.5 at the foot, so it just fits the 48-unit square. The 2.6-wide rim on top leaves 1.2
    // units of it visible on both sides.
    p.setPen(QPen(QColor(46, 26, 4), 5.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(field);
    p.drawPath(shield);
    QLinearGradient rim(0, 4, 0, 45);
    rim.setColorAt(0, QColor(255, 226, 130));
    rim.setColorAt(0.5, kGold);
    rim.setColorAt(1, QColor(176, 118, 24));
    p.setPen(QPen(QBrush(rim), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shield);

    // Rivets on the rim.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 240, 190));
    for (QPointF rivet : {QPointF(10, 10), QPointF(38, 10), QPointF(24, 7.5)})
        p.drawEllipse(rivet, 1.0, 1.0);

    // The arrow.
    QPainterPath arrow;
    arrow.moveTo(18, 14);
    arrow.lineTo(34, 24);
    arrow.lineTo(18, 34);
    arrow.closeSubpath();
    QLinearGradient shine(18, 14, 30, 32);
    shine.setColorAt(0, QColor(255, 255, 240));
    shine.setColorAt(1, QColor(250, 206, 90));
    p.setPen(QPen(QColor(60, 30, 0), 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(shine);
    p.drawPath(arrow);
    p.setPen(QPen(shine, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The brush is still set, so this pass fills the arrow again and covers the inner half of the
    // dark outline; 1.6 - 0.6 = 1 unit of it remains outside.
    p.drawPath(arrow);
}

// The window draws the picture without its key colour, so every pixel is either the key colour or
// fully opaque: a half-covered edge pixel blended with the key would show as a pink fringe.
QImage drawStart()
{
    QImage art(48, 48, QImage::Format_ARGB32);
    art.fill(Qt::transparent);
    QPainter p(&art);
    paintStart(p);
    p.end();

    QImage out(48, 48, QImage::Format_RGB888);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            const QColor c = art.pixelColor(x, y);
            // Alpha measures how much of the pixel the art covers: 128 and up becomes opaque, 127
            // and below the key. The source is not premultiplied, so an edge pixel keeps its
            // paint's colour and does not darken. The art has to stay clear of the bottom-left
            // corner, where the key is read.
            out.setPixelColor(x, y, c.alpha() >= 128 ? QColor(c.red(), c.green(), c.blue()) : kKeyColour);
        }
    }
    return out;
}

// --- About picture ----------------------------------------------------------------------------------

QPainterPath tower(double left, double groundY, double width, double height)
{
    // Traces the outline up the left side, along the battlements and down the right. The width is
    // cut into 5 slots, of which 0, 2 and 4 rise 6 units: a tower 34 wide has slots of 6.8, and
    // one 74 high reaches 80 above ground.
    QPainterPath path;
    const double top = groundY - height;
    const double merlon = width / 5;
    path.moveTo(left, groundY);
    path.lineTo(left, top);
    for (int i = 0; i < 5; ++i) {
        const double x = left + i * merlon;
        if (i % 2 == 0) {
            path.lineTo(x, top - 6);
            path.lineTo(x + merlon, top - 6);
        } else {
            path.lineTo(x, top);
            path.lineTo(x + merlon, top);
        }
    }
    path.lineTo(left + width, top);
    path.lineTo(left + width, groundY);
    path.closeSubpath();
    return path;
}

// Draws one castle standing on groundY, with `left` the left side of its main tower. `flip` moves
// the wing, its window and the flag to the other side, so that two castles can face each other:
// the wing spans left + 30 to left + 54, or left - 20 to left + 4, overlapping the tower by 4
// units either way.
void paintKeep(QPainter& p, double left, double groundY, const QColor& banner, bool flip)
{
    const QColor stone(34, 26, 52);
    p.setPen(Qt::NoPen);
    p.setBrush(stone);
    p.drawPath(tower(left, groundY, 34, 74));
    p.drawPath(tower(left + (flip ? -20 : 30), groundY, 24, 44));

    // Lit windows.
    QRadialGradient lamp(QPointF(left + 17, groundY - 50), 12);
    lamp.setColorAt(0, QColor(255, 200, 110, 120));
    lamp.setColorAt(1, QColor(255, 200, 110, 0));
    p.setBrush(lamp);
    p.drawEllipse(QPointF(left + 17, groundY - 50), 12, 12);
    p.setBrush(QColor(255, 214, 120));
    p.drawRoundedRect(QRectF(left + 14, groundY - 56, 6, 10), 3, 3);
    p.drawRect(QRectF(left + (flip ? -11 : 39), groundY - 30, 5, 7));

    // Flag on a pole.
    const double poleX = left + 17;
    // Tower 74, battlement 6 and pole 22 add up to 102 above ground. The pole starts at 80, on the
    // middle battlement, so a new tower height has to be entered here and in the next line too.
    const double poleTop = groundY - 74 - 6 - 22;
    p.setPen(QPen(QColor(20, 14, 30), 1.5));
    p.drawLine(QPointF(poleX, groundY - 80), QPointF(poleX, poleTop));
    QPainterPath flag;
    const double dir = flip ? -1 : 1;
    flag.moveTo(poleX, poleTop + 1);
    flag.cubicTo(poleX + dir * 7, poleTop - 2, poleX + dir * 12, poleTop + 5, poleX + dir * 20, poleTop + 2);
    flag.lineTo(poleX + dir * 20, poleTop + 12);
    flag.cubicTo(poleX + dir * 12, poleTop + 15, poleX + dir * 7, poleTop + 8, poleX, poleTop + 11);
    flag.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(banner);
    p.drawPath(flag);
}

void paintAbout(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    // Has to match the image size in drawAbout(); the shapes below also use 413 and 285 as plain
    // numbers.
    const double w = 413, h = 285, horizon = 188;

    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0, QColor(8, 10, 36));
    sky.setColorAt(0.45, QColor(40, 28, 90));
    sky.setColorAt(0.78, QColor(140, 58, 110));
    sky.setColorAt(1, QColor(246, 146, 80));
    p.fillRect(QRectF(0, 0, w, horizon), sky);

    Lcg random{20061};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 90; ++i) {
        const double x = random.next() * w;
        // The product of two draws leans towards 0 with a mean of a quarter, so the stars crowd
        // near the top: y averages 130 / 4 = 32.5 and stays below 130, clear of the horizon at
        // 188.
        const double y = random.next() * random.next() * 130;
        const double r = 0.4 + random.next() * 1.1;
        p.setBrush(QColor(255, 255, 235, int(110 + 145 * (1 - y / 130))));
        p.drawEllipse(QPointF(x, y), r, r);
    }

    // Crescent moon.
    QPainterPath moon;
    moon.addEllipse(QPointF(262, 34), 15, 15);
    QPainterPath bite;
    bite.addEllipse(QPointF(269, 29), 13, 13);
    QRadialGradient moonGlow(QPointF(261, 35), 36);
    moonGlow.setColorAt(0, QColor(255, 240, 200, 60));
    moonGlow.setColorAt(1, QColor(255, 240, 200, 0));
    p.setBrush(moonGlow);
    p.drawEllipse(QPointF(261, 35), 36, 36);
    p.setBrush(QColor(255, 242, 196));
    p.drawPath(moon.subtracted(bite));

    // Far mountains in two layers.
    auto ridge = [&](std::initializer_list<QPointF> points, const QColor& colour) {
        QPainterPath path;
        // The outline starts and ends on the horizon. The points have to run from x = 0 to x = w,
        // or the ends would slope down inside the picture.
        path.moveTo(0, horizon);
        for (QPointF pt : points)
            path.lineTo(pt);
        path.lineTo(w, horizon);
        path.closeSubpath();
        p.setBrush(colour);
        p.drawPath(path);
    };
    ridge({{0, 150},
           {40, 132},
           {70, 146},
           {115, 118},
           {150, 142},
           {190, 126},
           {232, 150},
           {270, 128},
           {310, 146},
           {350, 122},
           {390, 140},
           {413, 134}},
          QColor(92, 50, 104));
    ridge({{0, 170}, {60, 158}, {110, 172}, {170, 154}, {230, 170}, {290, 156}, {350, 172}, {413, 160}},
          QColor(62, 34, 80));

    // Sea with the sunset's reflection.
    QLinearGradient sea(0, horizon, 0, h);
    sea.setColorAt(0, QColor(70, 40, 96));
    sea.setColorAt(0.35, QColor(28, 24, 70));
    sea.setColorAt(1, QColor(6, 8, 28));
    p.fillRect(QRectF(0, horizon, w, h - horizon), sea);
    for (int i = 0; i < 16; ++i) {
        // The gaps widen downwards while the stripes get shorter and fainter: stripe 0 lies at y =
        // 192 with half-width 70 and alpha 150, stripe 10 at 265 with 34 and 70. The i % 3 term
        // shifts them by -6, 0 or 6.
        const double y = horizon + 4 + i * 5.5 + i * i * 0.18;
        const double half = 70 - i * 3.6;
        p.setBrush(QColor(250, 160, 90, 150 - i * 8));
        p.drawRoundedRect(QRectF(206 - half + (i % 3) * 6 - 6, y, 2 * half, 1.6 + i * 0.06), 1, 1);
    }

    // Two cliffs with a keep on each.
    QPainterPath leftCliff;
    leftCliff.moveTo(0, 150);
    leftCliff.lineTo(96, 150);
    leftCliff.cubicTo(110, 170, 104, 210, 122, 285);
    leftCliff.lineTo(0, 285);
    leftCliff.closeSubpath();
    QPainterPath rightCliff;
    rightCliff.moveTo(413, 150);
    rightCliff.lineTo(317, 150);
    rightCliff.cubicTo(303, 170, 309, 210, 291, 285);
    rightCliff.lineTo(413, 285);
    rightCliff.closeSubpath();
    QLinearGradient rock(0, 150, 0, 285);
    rock.setColorAt(0, QColor(38, 28, 58));
    rock.setColorAt(1, QColor(12, 10, 24));
    p.setBrush(rock);
    p.drawPath(leftCliff);
    p.drawPath(rightCliff);
    // Sunset light on the cliff edges facing the sea.
    p.setPen(QPen(QColor(246, 146, 80, 90), 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(0, 150.5), QPointF(96, 150.5));
    p.drawLine(QPointF(317, 150.5), QPointF(413, 150.5));
    p.setPen(Qt::NoPen);
    // The keeps stand one unit below the cliff tops at 150, so no gap shows under the walls. 30
    // and 349 mirror each other: the right tower ends at 349 + 34 = 383 = 413 - 30.
    paintKeep(p, 30, 151, QColor(200, 40, 40), false);
    paintKeep(p, 349, 151, QColor(50, 110, 220), true);

    // The bridge of light between the keeps, and the packets crossing it.
    QPainterPath span;
    const QPointF from(94, 144), to(319, 144), c1(150, 70), c2(263, 70);
    span.moveTo(from);
    span.cubicTo(c1, c2, to);
    for (auto [width, alpha] : {std::pair{14.0, 28}, {8.0, 50}, {4.0, 110}}) {
        p.setPen(QPen(QColor(120, 230, 255, alpha), width, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(span);
    }
    p.setPen(QPen(QColor(225, 252, 255), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(span);

    p.setPen(Qt::NoPen);
    for (double t : {0.18, 0.43, 0.62, 0.86}) {
        const QPointF at = span.pointAtPercent(t);
        QRadialGradient packet(at, 9);
        const QColor core = t < 0.5 ? QColor(255, 240, 140) : QColor(150, 255, 160);
        packet.setColorAt(0, core);
        // This stop lies at 0.3 * 9 = 2.7 units, outside the white dot of radius 1.8, so a
        // coloured ring shows round it.
        packet.setColorAt(0.3, QColor(core.red(), core.green(), core.blue(), 160));
        packet.setColorAt(1, QColor(core.red(), core.green(), core.blue(), 0));
        p.setBrush(packet);
        p.drawEllipse(at, 9, 9);
        p.setBrush(QColor(255, 255, 255));
        p.drawEllipse(at, 1.8, 1.8);
    }
}

QImage drawAbout()
{
    // JPEG has no alpha, so neither does this image. A new QImage holds undefined pixels, hence
    // the fill.
    QImage image(413, 285, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    paintAbout(p);
    p.end();
    return image;
}

// A Windows icon file holding `images` as PNG entries (read by Windows Vista and later).
bool saveIco(const QList<QImage>& images, const QString& path)
{
    // The directory comes before the pictures in the file but needs their sizes, so both parts
    // grow side by side and are joined when written.
    QByteArray header, data;
    auto put16 = [](QByteArray& to, int v) {
        to.append(char(v & 0xff));
        to.append(char((v >> 8) & 0xff));
    };
    auto put32 = [&](QByteArray& to, qint64 v) {
        // Low half first, as the icon format is little-endian: 70000 is 0x11170 and goes out as
        // the bytes 70 11 01 00.
        put16(to, int(v & 0xffff));
        put16(to, int((v >> 16) & 0xffff));
    };
    put16(header, 0);
    put16(header, 1);
    put16(header, int(images.size()));
    // Offset of the first picture: 6 header bytes plus 16 for each directory entry, so 70 for four
    // images.
    const qint64 first = 6 + 16 * images.size();
    for (const QImage& image : images) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // The field is one byte, in which 0 stands for 256.
        header.append(char(image.width() >= 256 ? 0 : image.width()));
        header.append(char(image.height() >= 256 ? 0 : image.height()));
        header.append(char(0)); // no palette
        header.append(char(0));
        put16(header, 1);  // colour planes
        put16(header, 32); // bits per pixel
        put32(header, png.size());
        // Taken before the picture is appended, so data.size() is still the length of the earlier
        // ones: after a first PNG of 300 bytes the second starts at 70 + 300 = 370.
        put32(header, first + data.size());
        data.append(png);
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(header + data) == header.size() + data.size())
        return true;
    QTextStream(stderr) << "draw-art: cannot write " << path << "\n";
    return false;
}

bool save(const QImage& image, const QString& path, const char* format, int quality = -1)
{
    if (image.save(path, format, quality))
        return true;
    QTextStream(stderr) << "draw-art: cannot write " << path << "\n";
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Built before argc is checked, because Qt takes the options it knows, such as -platform, out
    // of argc and argv.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: draw-art <output-dir>\n";
        return 2;
    }
    // The folder has to exist: nothing here creates it, and without it the saves fail and the exit
    // code is 1.
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = save(drawIcon(32, false), out.filePath(QStringLiteral("icon32.png")), "PNG");
    // `&=` runs its right side even after a failure, so one unwritable file does not stop the
    // others; `&&` would skip them.
    for (int size : {48, 64, 128, 256})
        ok &= save(drawIcon(size, true), out.filePath(QStringLiteral("brindock-%1.png").arg(size)), "PNG");
    ok &= saveIco({drawIcon(16, true), drawIcon(32, false), drawIcon(48, true), drawIcon(256, true)},
                  out.filePath(QStringLiteral("brindock.ico")));
    ok &= save(drawStart(), out.filePath(QStringLiteral("start48.png")), "PNG");
    ok &= save(drawAbout(), out.filePath(QStringLiteral("about.jpg")), "JPEG", 92);
    return ok ? 0 : 1;
}
