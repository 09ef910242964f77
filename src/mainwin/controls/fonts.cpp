#include "mainwin/controls/fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace brindock
{
namespace
{

struct Families {
    QString sans;
    QString comic;
    int sansStretch = 100; // percent
};

// The first of `wanted` that is installed, or an empty string.
QString firstInstalled(const QStringList& installed, const QStringList& wanted)
{
    for (const QString& name : wanted) {
        for (const QString& family : installed) {
            if (family.compare(name, Qt::CaseInsensitive) == 0)
                return family;
        }
    }
    return {};
}

Families chooseFamilies()
{
    const QStringList installed = QFontDatabase::families();
    Families f;
    // Microsoft Sans Serif is the outline twin of MS Sans Serif; Liberation Sans (Arial's metrics) is the
    // closest free match. Comic Neue is a free face drawn after Comic Sans.
    f.sans =
        firstInstalled(installed, {QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                                   QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                   QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
    if (f.sans.isEmpty())
        f.sans = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    // The stand-ins run about 5 % wider than MS Sans Serif; narrowed that much, every text fits the
    // width its label was laid out with.
    if (!f.sans.endsWith(QLatin1String("Sans Serif"), Qt::CaseInsensitive))
        f.sansStretch = 95;
    f.comic = firstInstalled(installed, {QStringLiteral("Comic Sans MS"), QStringLiteral("Comic Neue"),
                                         QStringLiteral("Comic Relief")});
    if (f.comic.isEmpty())
        f.comic = f.sans;
    return f;
}

const Families& families()
{
    static const Families chosen = chooseFamilies();
    return chosen;
}

} // namespace

QString fontFamily(Face face)
{
    return face == Face::Comic ? families().comic : families().sans;
}

QFont windowFont(Face face, int pixelHeight, bool bold)
{
    QFont font(fontFamily(face));
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    if (face == Face::Sans)
        font.setStretch(families().sansStretch);
    return font;
}

} // namespace brindock
