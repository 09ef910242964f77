/*
 * Describes the expected look of four windows, the hosting window among them, as constant arrays
 * of plain rows: places, texts, hints, fonts, colours and LED fills. Each row finds its control by
 * two strings, the window's name and the control's, and the remaining fields say what that control
 * must show. The arrays do not refer to one another, so a control can stand in one and be absent
 * from the next: Image1 of Form1 has a place and a hint but no font row. Renaming a control
 * therefore means changing its rows in each array that lists it.
 */
#pragma once

// What the main, Help and About windows must show, control by control, as laid out at 96 dots per
// inch: the tables test_layout checks.
#include "mainwin/controls/fonts.h"
#include "mainwin/controls/qt_color.h"

#include <QPalette>
#include <QRect>

namespace layout_tables
{

using brindock::Face;

// One control's expected position and size. The rows are filled by position and the first three
// fields have the same type, so changing the order of the fields would still compile but turn
// parents into controls without a warning.
struct Place {
    // Half of the key. It is needed because control names repeat between windows: Label1 stands in
    // Form1, Helpbox, AboutBox and HostWindow, each time with a different rectangle or parent.
    const char* window;
    // The other half of the key. Window and control together occur once in kPlaces, so a control
    // has a single expected place. A second row for the same pair would demand two places at once
    // unless both were equal.
    const char* control;
    // The control whose top left corner the rectangle is measured from. It equals the window's
    // name for controls placed straight on the window, and is Panel1, Panel2 or Panel3 for those
    // inside a panel of Form1. Each of these panels has a row of its own, so moving a panel
    // changes that one row and leaves its children's rows as they are.
    const char* parent;
    // Left, top, width and height, relative to the parent. For example, kbm is at 8, 40 in Panel2,
    // which is itself at 294, 311, so in Form1 it starts at 302, 351. Rectangles may overlap: in
    // AboutBox, Image1 spans 8 to 288 across and 104 to 264 down, and OKButton starts inside it at
    // 240, 248. QRect's right() is left plus width minus one, so ipbox, 201 wide from 88, ends at
    // 288.
    QRect rect;
};

// Every control that has a place, as laid out at 96 dots per inch.
const Place kPlaces[] = {
    {"Form1", "Label1", "Form1", {8, 8, 75, 20}},
    {"Form1", "Label2", "Form1", {8, 40, 47, 20}},
    {"Form1", "Label3", "Form1", {8, 415, 49, 20}},
    {"Form1", "ipbox", "Form1", {88, 8, 201, 21}},
    {"Form1", "wc3name", "Form1", {88, 40, 201, 24}},
    {"Form1", "Image1", "Form1", {296, 7, 97, 81}},
    {"Form1", "Panel3", "Form1", {8, 72, 281, 104}},
    {"Form1", "Button1", "Form1", {296, 159, 97, 21}},
    {"Form1", "Button7", "Form1", {296, 187, 97, 25}},
    {"Form1", "Panel1", "Form1", {8, 183, 281, 121}},
    {"Form1", "SpeedButton1", "Form1", {192, 239, 23, 22}},
    {"Form1", "Button4", "Form1", {296, 217, 97, 25}},
    {"Form1", "Button6", "Form1", {296, 247, 97, 25}},
    {"Form1", "Button2", "Form1", {296, 279, 97, 25}},
    {"Form1", "cons", "Form1", {8, 311, 281, 97}},
    {"Form1", "Panel2", "Form1", {294, 311, 99, 65}},
    {"Form1", "Button3", "Form1", {296, 391, 97, 17}},
    {"Form1", "wc3path", "Form1", {64, 415, 329, 21}},
    {"Form1", "Button5", "Form1", {352, 439, 41, 17}},
    {"Form1", "Label16", "Panel3", {1, 1, 280, 16}},
    {"Form1", "Label9", "Panel3", {16, 24, 134, 13}},
    {"Form1", "Label12", "Panel3", {16, 40, 125, 13}},
    {"Form1", "Label15", "Panel3", {144, 40, 9, 13}},
    {"Form1", "Label13", "Panel3", {16, 56, 129, 13}},
    {"Form1", "Label14", "Panel3", {16, 72, 167, 13}},
    {"Form1", "bulb1", "Panel3", {256, 24, 17, 9}},
    {"Form1", "bulb2", "Panel3", {256, 40, 17, 9}},
    {"Form1", "bulb3", "Panel3", {256, 56, 17, 9}},
    {"Form1", "bulb4", "Panel3", {256, 72, 17, 9}},
    {"Form1", "Label4", "Panel1", {1, 1, 280, 16}},
    {"Form1", "Label6", "Panel1", {8, 16, 87, 16}},
    {"Form1", "gname", "Panel1", {8, 32, 257, 21}},
    {"Form1", "Label8", "Panel1", {8, 56, 65, 16}},
    {"Form1", "Label10", "Panel1", {8, 72, 44, 16}},
    {"Form1", "gemp", "Panel1", {56, 72, 41, 21}},
    {"Form1", "Label7", "Panel1", {8, 96, 29, 16}},
    {"Form1", "gmax", "Panel1", {56, 96, 41, 21}},
    {"Form1", "Label5", "Panel2", {1, 1, 96, 16}},
    {"Form1", "Label11", "Panel2", {8, 25, 84, 16}},
    {"Form1", "kbm", "Panel2", {8, 40, 89, 21}},
    {"Helpbox", "Label3", "Helpbox", {16, 8, 266, 16}},
    {"Helpbox", "Label6", "Helpbox", {16, 24, 262, 16}},
    {"Helpbox", "Label7", "Helpbox", {16, 40, 182, 16}},
    {"Helpbox", "Label1", "Helpbox", {16, 64, 36, 16}},
    {"Helpbox", "bulb1", "Helpbox", {16, 88, 17, 9}},
    {"Helpbox", "Label2", "Helpbox", {40, 88, 50, 13}},
    {"Helpbox", "bulb2", "Helpbox", {16, 104, 17, 9}},
    {"Helpbox", "Label4", "Helpbox", {40, 104, 45, 13}},
    {"Helpbox", "bulb3", "Helpbox", {16, 120, 17, 9}},
    {"Helpbox", "Label5", "Helpbox", {40, 120, 132, 13}},
    {"Helpbox", "OKButton", "Helpbox", {240, 120, 50, 21}},
    {"AboutBox", "Label1", "AboutBox", {48, 8, 216, 16}},
    {"AboutBox", "Label2", "AboutBox", {40, 24, 221, 29}},
    {"AboutBox", "Label3", "AboutBox", {40, 56, 225, 13}},
    {"AboutBox", "Label4", "AboutBox", {32, 80, 238, 13}},
    {"AboutBox", "Image1", "AboutBox", {8, 104, 281, 161}},
    {"AboutBox", "OKButton", "AboutBox", {240, 248, 50, 21}},
    {"HostWindow", "Label1", "HostWindow", {16, 8, 266, 16}},
    {"HostWindow", "routerLed", "HostWindow", {16, 34, 17, 9}},
    {"HostWindow", "Label2", "HostWindow", {40, 32, 242, 13}},
    {"HostWindow", "mappingLed", "HostWindow", {16, 50, 17, 9}},
    {"HostWindow", "Label3", "HostWindow", {40, 48, 242, 13}},
    {"HostWindow", "publicLed", "HostWindow", {16, 66, 17, 9}},
    {"HostWindow", "Label4", "HostWindow", {40, 64, 242, 13}},
    {"HostWindow", "verdictLed", "HostWindow", {16, 82, 17, 9}},
    {"HostWindow", "Label5", "HostWindow", {40, 80, 242, 13}},
    {"HostWindow", "verdictText", "HostWindow", {16, 100, 266, 54}},
    {"HostWindow", "Label6", "HostWindow", {16, 162, 68, 13}},
    {"HostWindow", "joinAddress", "HostWindow", {88, 158, 138, 21}},
    {"HostWindow", "copyButton", "HostWindow", {232, 158, 58, 21}},
    {"HostWindow", "Label8", "HostWindow", {16, 186, 68, 13}},
    {"HostWindow", "joinCode", "HostWindow", {88, 182, 138, 21}},
    {"HostWindow", "copyCodeButton", "HostWindow", {232, 182, 58, 21}},
    {"HostWindow", "joinersText", "HostWindow", {16, 208, 266, 13}},
    {"HostWindow", "Label7", "HostWindow", {16, 226, 266, 28}},
    {"HostWindow", "startButton", "HostWindow", {16, 262, 90, 25}},
    {"HostWindow", "stopButton", "HostWindow", {200, 262, 90, 25}},
};

// A string expected of one control. Two arrays use this type with different meanings: kTexts holds
// what the control displays, kHints the hint it gives. Button1 of Form1 is in both, with "Reset"
// as its text and "Reset ALL Network Processes" as its hint.
struct Text {
    // Tells apart controls that share a name but not a text: Label1 reads "Server IP" in Form1 and
    // "Host a game for players over the internet" in HostWindow.
    const char* window;
    // A control left out of kTexts may still be in kHints. That is the case for wc3path: its text
    // depends on the game's settings, but its hint is fixed.
    const char* control;
    // Spaces at either end are part of the expected string: "LEDs " and "Brindock " end with one,
    // and the welcome line in cons begins with two. Trimming them here would change what is
    // expected. In the hint for wc3path the doubled backslashes are C++ escapes, so the string
    // itself has single ones. The pointers refer to string literals, which live as long as the
    // program and are never freed.
    const char* text;
};

// The fixed texts. The player name and game path come from the game's settings and are not here.
const Text kTexts[] = {
    {"Form1", "Label1", "Server IP"},
    {"Form1", "Label2", "Name"},
    {"Form1", "Label3", "Game"},
    {"Form1", "ipbox", ""},
    {"Form1", "Button1", "Reset"},
    {"Form1", "Button7", "Host"},
    {"Form1", "Button4", "Help"},
    {"Form1", "Button6", "About"},
    {"Form1", "Button2", "Exit"},
    {"Form1", "cons", "  = Welcome to Brindock 0.5B ="},
    {"Form1", "Button3", "Clear"},
    {"Form1", "Button5", "Find"},
    {"Form1", "SpeedButton1", ""},
    {"Form1", "Label16", "Program Activity LEDs"},
    {"Form1", "Label9", "Local Game Version Retrival"},
    {"Form1", "Label12", "Scanning for Game Server"},
    {"Form1", "Label15", "[ ]"},
    {"Form1", "Label13", "Connected to Game Server"},
    {"Form1", "Label14", "Local Proxy connection established"},
    {"Form1", "Label4", "Game Status"},
    {"Form1", "Label6", "Game Name"},
    {"Form1", "gname", ""},
    {"Form1", "Label8", "Slots Info"},
    {"Form1", "Label10", "Empty"},
    {"Form1", "gemp", ""},
    {"Form1", "Label7", "Max"},
    {"Form1", "gmax", ""},
    {"Form1", "Label5", "Proxy Status"},
    {"Form1", "Label11", "KBytes Thru"},
    {"Form1", "kbm", ""},
    {"Helpbox", "Label3", "Enter the IP and start Warcraft 3! That simple!!"},
    {"Helpbox", "Label6", "Questions? Join the #brindock chat channel"},
    {"Helpbox", "Label7", "Move over the buttons for hints!"},
    {"Helpbox", "Label1", "LEDs "},
    {"Helpbox", "Label2", "Not Active"},
    {"Helpbox", "Label4", "Scanning"},
    {"Helpbox", "Label5", "Link Established/Completed"},
    {"Helpbox", "OKButton", "OK"},
    {"AboutBox", "Label1", "Brindock "},
    {"AboutBox", "Label2", "The Brindock Crew"},
    {"AboutBox", "Label3", "Code, pictures and tests by the crew"},
    {"AboutBox", "Label4", "Free software: GNU GPL, version 3 or later"},
    {"AboutBox", "OKButton", "OK"},
    {"HostWindow", "Label1", "Host a game for players over the internet"},
    {"HostWindow", "Label2", "Router found (PCP, NAT-PMP or UPnP)"},
    {"HostWindow", "Label3", "Game port 6112 opened (UDP and TCP)"},
    {"HostWindow", "Label4", "Public address seen from the internet"},
    {"HostWindow", "Label5", "Port 6112 reachable from the internet"},
    {"HostWindow", "verdictText", ""},
    {"HostWindow", "Label6", "Joiners type"},
    {"HostWindow", "joinAddress", ""},
    {"HostWindow", "copyButton", "Copy"},
    {"HostWindow", "Label8", "or the code"},
    {"HostWindow", "joinCode", ""},
    {"HostWindow", "copyCodeButton", "Copy"},
    {"HostWindow", "joinersText", "Joiners: none yet"},
    {"HostWindow", "startButton", "Start game"},
    {"HostWindow", "stopButton", "Stop hosting"},
};

// Every control of the main window with a hint, and some without.
const Text kHints[] = {
    {"Form1", "Image1", "Start Warcraft 3 Game!"},
    {"Form1", "Button1", "Reset ALL Network Processes"},
    {"Form1", "Button7", "Host a game for players over the internet"},
    {"Form1", "Button4", "Have a nice day! :)"},
    {"Form1", "Button6", "About this program"},
    {"Form1", "Button2", "Have a nice day! :)"},
    {"Form1", "Button3", "Clear the console Window!"},
    {"Form1", "wc3path", "FULL Path to game executable. Eg: C:\\Warcraft3\\war3.exe"},
    {"Form1", "Button5", "Find the game EXECUTABLE"},
    {"Form1", "kbm", "Total Date processed by Brindock"},
    {"Form1", "ipbox", ""},
    {"Form1", "wc3name", ""},
    {"Form1", "cons", ""},
    {"Form1", "gname", ""},
    {"Form1", "Label1", ""},
    {"HostWindow", "copyButton", "Copy the address for the joiners"},
    {"HostWindow", "copyCodeButton", "Copy the code for the joiners"},
    {"HostWindow", "startButton", "Start Warcraft 3 Game!"},
    {"HostWindow", "stopButton", "Remove the router's mappings and join games again"},
};

// The expected face, size and weight of one control, or of a window itself. All three are given in
// full in each row, so a row can be read without looking up the font of the parent.
struct Font {
    // Part of the key here too: Label1 is 16 pixels and bold in Form1, but 13 and not bold in
    // Helpbox, AboutBox and HostWindow.
    const char* window;
    // When this repeats the window's name, the row is about the window's own font. Each of the
    // four windows has such a row, and each expects Sans, 11 pixels, not bold.
    const char* control;
    // Comic is expected only of buttons in Form1. The buttons of the other windows, such as
    // OKButton and copyButton, are listed with Sans, so being a button does not settle the face.
    Face face;
    // Height in pixels, not points. At 96 dots per inch a point is 4/3 of a pixel, so 24 pixels
    // are exactly 18 points, while 8 points come to 10.67, which rounds to 11. Comparing this
    // number with a point size would therefore fail. The rows range from 8, for Label15 of Form1,
    // to 24, for Label2 of AboutBox.
    int pixels;
    // Does not follow from face and size: at Sans 11, ipbox, cons and wc3path are bold while gname
    // and kbm are not. Only rows of Form1 have it set.
    bool bold;
};

// Not every control with a text is here. HostWindow has rows for Label1, Label2, Label5 and Label7
// but none for Label3 or Label4, and for copyButton but not copyCodeButton. A missing row says
// nothing about that control's font, so a control whose font matters needs a row added.
const Font kFonts[] = {
    {"Form1", "Form1", Face::Sans, 11, false},
    {"Form1", "Label1", Face::Sans, 16, true},
    {"Form1", "Label2", Face::Sans, 16, true},
    {"Form1", "Label3", Face::Sans, 16, true},
    {"Form1", "ipbox", Face::Sans, 11, true},
    {"Form1", "wc3name", Face::Sans, 13, true},
    {"Form1", "Button1", Face::Comic, 12, true},
    {"Form1", "Button4", Face::Comic, 12, true},
    {"Form1", "Button7", Face::Comic, 12, true},
    {"Form1", "Button6", Face::Comic, 12, true},
    {"Form1", "Button2", Face::Comic, 12, true},
    {"Form1", "Button3", Face::Comic, 12, true},
    {"Form1", "cons", Face::Sans, 11, true},
    {"Form1", "wc3path", Face::Sans, 11, true},
    {"Form1", "Button5", Face::Comic, 11, true},
    {"Form1", "Label16", Face::Sans, 11, false},
    {"Form1", "Label9", Face::Sans, 11, false},
    {"Form1", "Label12", Face::Sans, 11, false},
    {"Form1", "Label15", Face::Sans, 8, false},
    {"Form1", "Label13", Face::Sans, 11, false},
    {"Form1", "Label14", Face::Sans, 11, false},
    {"Form1", "Label4", Face::Sans, 11, false},
    {"Form1", "Label6", Face::Sans, 13, true},
    {"Form1", "gname", Face::Sans, 11, false},
    {"Form1", "Label8", Face::Sans, 13, true},
    {"Form1", "Label10", Face::Sans, 13, true},
    {"Form1", "gemp", Face::Sans, 11, false},
    {"Form1", "Label7", Face::Sans, 13, true},
    {"Form1", "gmax", Face::Sans, 11, false},
    {"Form1", "Label5", Face::Sans, 11, false},
    {"Form1", "Label11", Face::Sans, 13, true},
    {"Form1", "kbm", Face::Sans, 11, false},
    {"Helpbox", "Helpbox", Face::Sans, 11, false},
    {"Helpbox", "Label3", Face::Sans, 13, false},
    {"Helpbox", "Label6", Face::Sans, 13, false},
    {"Helpbox", "Label7", Face::Sans, 13, false},
    {"Helpbox", "Label1", Face::Sans, 13, false},
    {"Helpbox", "Label2", Face::Sans, 11, false},
    {"Helpbox", "Label4", Face::Sans, 11, false},
    {"Helpbox", "Label5", Face::Sans, 11, false},
    {"Helpbox", "OKButton", Face::Sans, 11, false},
    {"AboutBox", "AboutBox", Face::Sans, 11, false},
    {"AboutBox", "Label1", Face::Sans, 13, false},
    {"AboutBox", "Label2", Face::Sans, 24, false},
    {"AboutBox", "Label3", Face::Sans, 11, false},
    {"AboutBox", "Label4", Face::Sans, 11, false},
    {"AboutBox", "OKButton", Face::Sans, 11, false},
    {"HostWindow", "HostWindow", Face::Sans, 11, false},
    {"HostWindow", "Label1", Face::Sans, 13, false},
    {"HostWindow", "Label2", Face::Sans, 11, false},
    {"HostWindow", "Label5", Face::Sans, 11, false},
    {"HostWindow", "verdictText", Face::Sans, 11, false},
    {"HostWindow", "Label7", Face::Sans, 11, false},
    {"HostWindow", "copyButton", Face::Sans, 11, false},
    {"HostWindow", "stopButton", Face::Sans, 11, false},
};

// One expected colour of one control in one palette role. A control with both a background and a
// text colour to check takes two rows, as ipbox does with Base and Text, so the key is window,
// control and role together.
struct Colour {
    // Keeps the schemes of the windows apart: Label2 has clGradientActiveCaption as its text
    // colour in Form1, clWindow in AboutBox and clGradientInactiveCaption in Helpbox and
    // HostWindow.
    const char* window;
    // May name the window itself, as the Form1 row with clBlack does. Labels inside a panel have
    // rows of their own even where they show the panel's colour: Label9 and Panel3 are both
    // clCream, while Label16 in the same panel is clSkyBlue. Giving Panel3 another colour thus
    // also affects the rows of the labels that take theirs from it.
    const char* control;
    // Says which palette entry to read, and it has to suit the kind of control. Text is found
    // under WindowText for labels and windows, under Text for edit boxes and under ButtonText for
    // buttons. Some controls have only one side listed: gname, gemp, gmax and kbm have a Base row
    // but no Text row, so their text colour is left open.
    QPalette::ColorRole role;
    // A colour by name, not by its red, green and blue values, so it has to be turned into a real
    // colour before it can be compared with a palette entry. The name need not match the use:
    // clInfoText is the background of Label2 in Form1, and clWindow is the text colour of Label2
    // in AboutBox.
    brindock::NamedColor colour;
};

// Background (Window for labels and panels, Base for boxes) and text colours. A label that the layout
// gives no colour paints its parent's; the main window's clNone is drawn black.
const Colour kColours[] = {
    {"Form1", "Form1", QPalette::Window, brindock::NamedColor::clBlack},
    {"Form1", "Form1", QPalette::WindowText, brindock::NamedColor::clWindowText},
    {"Form1", "Label1", QPalette::Window, brindock::NamedColor::clBlack},
    {"Form1", "Label1", QPalette::WindowText, brindock::NamedColor::clGradientActiveCaption},
    {"Form1", "Label2", QPalette::Window, brindock::NamedColor::clInfoText},
    {"Form1", "Label2", QPalette::WindowText, brindock::NamedColor::clGradientActiveCaption},
    {"Form1", "Label3", QPalette::Window, brindock::NamedColor::clBackground},
    {"Form1", "Label3", QPalette::WindowText, brindock::NamedColor::clGradientActiveCaption},
    {"Form1", "ipbox", QPalette::Base, brindock::NamedColor::clCream},
    {"Form1", "ipbox", QPalette::Text, brindock::NamedColor::clWindowText},
    {"Form1", "wc3name", QPalette::Base, brindock::NamedColor::clCream},
    {"Form1", "wc3name", QPalette::Text, brindock::NamedColor::clBlack},
    {"Form1", "cons", QPalette::Base, brindock::NamedColor::clCream},
    {"Form1", "cons", QPalette::Text, brindock::NamedColor::clBlack},
    {"Form1", "wc3path", QPalette::Base, brindock::NamedColor::clCream},
    {"Form1", "wc3path", QPalette::Text, brindock::NamedColor::clBlack},
    {"Form1", "gname", QPalette::Base, brindock::NamedColor::clWindow},
    {"Form1", "gemp", QPalette::Base, brindock::NamedColor::clWindow},
    {"Form1", "gmax", QPalette::Base, brindock::NamedColor::clWindow},
    {"Form1", "kbm", QPalette::Base, brindock::NamedColor::clWindow},
    {"Form1", "Button1", QPalette::ButtonText, brindock::NamedColor::clActiveCaption},
    {"Form1", "Button7", QPalette::ButtonText, brindock::NamedColor::clActiveCaption},
    {"Form1", "Button4", QPalette::ButtonText, brindock::NamedColor::clActiveCaption},
    {"Form1", "Button6", QPalette::ButtonText, brindock::NamedColor::clActiveCaption},
    {"Form1", "Button2", QPalette::ButtonText, brindock::NamedColor::clActiveCaption},
    {"Form1", "Button3", QPalette::ButtonText, brindock::NamedColor::clActiveCaption},
    {"Form1", "Button5", QPalette::ButtonText, brindock::NamedColor::clWindowText},
    {"Form1", "Panel3", QPalette::Window, brindock::NamedColor::clCream},
    {"Form1", "Panel1", QPalette::Window, brindock::NamedColor::clCream},
    {"Form1", "Panel2", QPalette::Window, brindock::NamedColor::clCream},
    {"Form1", "Label16", QPalette::Window, brindock::NamedColor::clSkyBlue},
    {"Form1", "Label16", QPalette::WindowText, brindock::NamedColor::clWindowText},
    {"Form1", "Label4", QPalette::Window, brindock::NamedColor::clSkyBlue},
    {"Form1", "Label5", QPalette::Window, brindock::NamedColor::clSkyBlue},
    {"Form1", "Label9", QPalette::Window, brindock::NamedColor::clCream},
    {"Form1", "Label12", QPalette::Window, brindock::NamedColor::clCream},
    {"Form1", "Label15", QPalette::Window, brindock::NamedColor::clCream},
    {"Form1", "Label15", QPalette::WindowText, brindock::NamedColor::clWindowText},
    {"Form1", "Label13", QPalette::Window, brindock::NamedColor::clCream},
    {"Form1", "Label14", QPalette::Window, brindock::NamedColor::clCream},
    {"Form1", "Label6", QPalette::Window, brindock::NamedColor::clCream},
    {"Form1", "Label6", QPalette::WindowText, brindock::NamedColor::clWindowText},
    {"Form1", "Label8", QPalette::Window, brindock::NamedColor::clCream},
    {"Form1", "Label10", QPalette::Window, brindock::NamedColor::clCream},
    {"Form1", "Label7", QPalette::Window, brindock::NamedColor::clCream},
    {"Form1", "Label11", QPalette::Window, brindock::NamedColor::clCream},
    {"Form1", "Label11", QPalette::WindowText, brindock::NamedColor::clWindowText},
    {"Helpbox", "Helpbox", QPalette::Window, brindock::NamedColor::clBackground},
    {"Helpbox", "Helpbox", QPalette::WindowText, brindock::NamedColor::clWindowText},
    {"Helpbox", "Label3", QPalette::WindowText, brindock::NamedColor::clGradientInactiveCaption},
    {"Helpbox", "Label6", QPalette::WindowText, brindock::NamedColor::clGradientInactiveCaption},
    {"Helpbox", "Label7", QPalette::WindowText, brindock::NamedColor::clGradientInactiveCaption},
    {"Helpbox", "Label1", QPalette::WindowText, brindock::NamedColor::clGradientInactiveCaption},
    {"Helpbox", "Label2", QPalette::WindowText, brindock::NamedColor::clGradientInactiveCaption},
    {"Helpbox", "Label4", QPalette::WindowText, brindock::NamedColor::clGradientInactiveCaption},
    {"Helpbox", "Label5", QPalette::WindowText, brindock::NamedColor::clGradientInactiveCaption},
    {"AboutBox", "AboutBox", QPalette::Window, brindock::NamedColor::clBackground},
    {"AboutBox", "AboutBox", QPalette::WindowText, brindock::NamedColor::clWindowText},
    {"AboutBox", "Label1", QPalette::Window, brindock::NamedColor::clBackground},
    {"AboutBox", "Label1", QPalette::WindowText, brindock::NamedColor::clYellow},
    {"AboutBox", "Label2", QPalette::WindowText, brindock::NamedColor::clWindow},
    {"AboutBox", "Label3", QPalette::WindowText, brindock::NamedColor::clGradientInactiveCaption},
    {"AboutBox", "Label4", QPalette::WindowText, brindock::NamedColor::clGradientInactiveCaption},
    {"HostWindow", "HostWindow", QPalette::Window, brindock::NamedColor::clBackground},
    {"HostWindow", "Label1", QPalette::WindowText, brindock::NamedColor::clGradientInactiveCaption},
    {"HostWindow", "Label2", QPalette::Window, brindock::NamedColor::clBackground},
    {"HostWindow", "Label2", QPalette::WindowText, brindock::NamedColor::clGradientInactiveCaption},
    {"HostWindow", "verdictText", QPalette::WindowText, brindock::NamedColor::clWindow},
    {"HostWindow", "Label7", QPalette::WindowText, brindock::NamedColor::clGradientInactiveCaption},
};

// The expected fill of one LED. LEDs are kept apart from kColours, which has no rows for them,
// because a row here needs no palette role. Each LED listed also has a row in kPlaces, where all
// of them are 17 by 9.
struct Led {
    // Needed to tell the bulbs apart: bulb2 is red in Form1 but yellow in Helpbox, and bulb3 is
    // red in Form1 but lime in Helpbox.
    const char* window;
    // The names follow two patterns, bulb with a number in Form1 and Helpbox, and a word ending in
    // Led in HostWindow, so a search by name for one pattern misses the others.
    const char* control;
    // The colour inside the LED, in the same named colours as the other tables.
    brindock::NamedColor fill;
};

// The bulbs in Helpbox are a legend, each level with its label in kPlaces: red beside "Not
// Active", yellow beside "Scanning" and lime beside "Link Established/Completed". Read that way,
// the four red rows of Form1 describe a main window in which nothing is active yet, so they hold
// only until an LED changes. The HostWindow rows expect clSilver, a colour the legend does not
// have.
const Led kLeds[] = {
    {"Form1", "bulb1", brindock::NamedColor::clRed},
    {"Form1", "bulb2", brindock::NamedColor::clRed},
    {"Form1", "bulb3", brindock::NamedColor::clRed},
    {"Form1", "bulb4", brindock::NamedColor::clRed},
    {"Helpbox", "bulb1", brindock::NamedColor::clRed},
    {"Helpbox", "bulb2", brindock::NamedColor::clYellow},
    {"Helpbox", "bulb3", brindock::NamedColor::clLime},
    {"HostWindow", "routerLed", brindock::NamedColor::clSilver},
    {"HostWindow", "mappingLed", brindock::NamedColor::clSilver},
    {"HostWindow", "publicLed", brindock::NamedColor::clSilver},
    {"HostWindow", "verdictLed", brindock::NamedColor::clSilver},
};

} // namespace layout_tables
