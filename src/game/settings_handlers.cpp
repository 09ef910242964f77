// The game's settings: path, player name and network port.
#include "mainwin/lccore.h"

void TForm1::stepGamePath() {}
void TForm1::stepPlayerName() {}
void TForm1::stepNetPortStart() {}
void TForm1::FormDestroy() {}
void TForm1::wc3nameChange() {}
