// Starting the game from the window.
#include "mainwin/lccore.h"

void TForm1::Image1Click() {}
void TForm1::Button5Click() {}
