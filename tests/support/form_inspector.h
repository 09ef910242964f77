/*
 * Gives tests references to TForm1's private fields, so they can set the bridge state as well as
 * read it. TForm1 must grant this struct access, and a reference must not be used after its form
 * is destroyed.
 */
#pragma once

#include "mainwin/lccore.h"

// The tests' view of the main window's private bridge state.
struct TForm1Inspector {
    static qint32& probecount(TForm1& f) { return f.probecount; }
    static qint32& scancount(TForm1& f) { return f.scancount; }
    static qint32& fastticks(TForm1& f) { return f.fastticks; }
    static bool& linkpending(TForm1& f) { return f.linkpending; }
    static bool& linkup(TForm1& f) { return f.linkup; }
    static bool& gotversion(TForm1& f) { return f.gotversion; }
    static std::array<quint8, 16>& searchpkt(TForm1& f) { return f.searchpkt; }
    static double& kbtotal(TForm1& f) { return f.kbtotal; }
    static brindock::discovery::HostAnswers& hostAnswers(TForm1& f) { return f.m_hostAnswers; }
};
