// The proxy link: the local game's connection joined to the server link.
#include "mainwin/lccore.h"

void TForm1::Daemon1Accept() {}
void TForm1::Tcp1State() {}
void TForm1::Tcp2State() {}
void TForm1::Tcp1Receive() {}
void TForm1::Tcp2Receive() {}
void TForm1::Tcp1Error(int, const QString&) {}
void TForm1::Tcp2Error(int, const QString&) {}
