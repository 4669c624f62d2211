#pragma once

#include <xcb/xcb.h>

#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

// An Xvfb of the benchmark's own, on a display number it picks among the free ones, with a
// black root so a window nobody has painted yet reads as black.
class XDisplay {
  public:
    XDisplay();
    ~XDisplay();
    bool ok() const { return _connection != nullptr; }
    QString name() const { return _name; }

    struct WindowState {
        bool shown = false;  // a top-level window of the process is mapped
        QSize size;
        QPoint origin;                // on the root window
        bool painted = false;         // nothing of it is still unpainted black
        std::vector<uint32_t> frame;  // its pixels, row by row, once painted
    };
    // The mapped top-level window of `pid`, as it is now.
    WindowState look(qint64 pid);

  private:
    xcb_atom_t atom(const char* name);
    bool painted(xcb_window_t window, QSize size);
    std::vector<uint32_t> grab(xcb_window_t window, QSize size);

    QProcess _server;
    QString _name;
    xcb_connection_t* _connection = nullptr;
    xcb_window_t _root = 0;
    xcb_atom_t _pidAtom = 0;
};

// A profile of its own (HOME and the XDG folders), optionally with a session bus, and on it
// optionally gnome-keyring's Secret Service, each started here and stopped with the profile.
class DesktopProfile {
  public:
    enum class Secrets { noSessionBus, busWithoutSecretService, gnomeKeyring };
    explicit DesktopProfile(Secrets secrets, const QString& display);
    ~DesktopProfile();
    // Empty when ready, else why not.
    QString error() const { return _error; }
    QProcessEnvironment environment() const { return _environment; }

  private:
    bool startBus();
    bool startKeyring();
    bool secretServiceOnBus();

    QTemporaryDir _dir;
    QProcessEnvironment _environment;
    QProcess _bus;
    QProcess _keyring;
    QString _error;
};

// The resident memory of the process and every process it started, however deep (helpers count
// as the program's).
double treeRssMb(qint64 pid);
// The share of pixels two frames of one size differ in (all of them when the sizes differ).
double differingShare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

// One start of `program` in `profile`: from exec to its window shown at `size` with the frame it
// settles on (what the page itself shows, not a first coat of background), then the resident
// memory of its whole process tree `rssDelayMs` later.
struct StartFigures {
    double paintedMs = 0;
    double firstShownMs = 0;
    QSize firstShownSize;
    double rssMb = 0;
    // The UI (first) thread's time on a processor up to the paint, and its time waiting for
    // one: the first hardly depends on the machine's load, the second is the load's share.
    double uiCpuMs = 0;
    double uiWaitMs = 0;
    QString error;
};
StartFigures measureStart(XDisplay& display, const QString& program, const DesktopProfile& profile,
                          QSize size, int rssDelayMs);
