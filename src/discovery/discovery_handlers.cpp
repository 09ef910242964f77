// The discovery cycle: probing the local game, scanning the remote host, relaying its answers.
#include "mainwin/lccore.h"

void TForm1::timer1Timer() {}
void TForm1::ScanServer() {}
void TForm1::Udp3Receive() {}
void TForm1::Udp1Recv() {}
void TForm1::Udp2Send() {}
