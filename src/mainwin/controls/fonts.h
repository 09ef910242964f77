#pragma once

#include <QFont>
#include <QString>

namespace brindock
{

// The two type faces of the windows. Each stands for a preferred face and the close matches used where
// the system lacks it.
enum class Face {
    Sans,  // MS Sans Serif: the windows' font and most labels
    Comic, // Comic Sans MS: the main window's buttons
};

// The family that draws `face` on this system. It is chosen once, on first use (a QGuiApplication must
// exist), from the families installed: the named face, else a close match (narrowed a little where it
// runs wider), else the system's sans face.
QString fontFamily(Face face);

// A font of `face`, `pixelHeight` pixels high (character height, without internal leading), bold or not.
QFont windowFont(Face face, int pixelHeight, bool bold = false);

} // namespace brindock
