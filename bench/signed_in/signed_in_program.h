#pragma once

#include <QString>

class XDisplay;

// The real program on an X display, driven through the keyboard and the mouse as a user does:
// the sign-in page of a fresh profile, signed in as demo with the shell painted, then the
// channel `channelId` opened and scrolled with the wheel to its oldest message.
struct ProgramFigures {
    double signInPageMs = 0;  // exec to the sign-in page's settled frame
    double shellMs = 0;       // the sign-in click to the shell's settled frame
    double shellFirstMs = 0;  // the sign-in click to the first frame at the shell's size
    double scrollMs = 0;      // the channel opened to its oldest message shown
    // The resident memory of the program's whole process tree at each stage.
    double signedOutMb = 0, shellMb = 0, scrolledMb = 0;
    int olderPages = 0;
    QString error;
};

struct ProgramRun {
    QString program;
    QString baseUrl;  // the demo back-end
    QString channelId;
    int historySize = 0;
    bool quick = false;
};

ProgramFigures measureSignedInProgram(XDisplay& display, const ProgramRun& run);
