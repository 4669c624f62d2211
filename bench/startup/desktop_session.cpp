/*
 * Measures how a program starts on a private Xvfb display, reading its window back over XCB and
 * its memory and scheduling from /proc. XDisplay starts the X server and, through look, finds the
 * mapped top-level window carrying a process id, with a cheap five-row check before a full frame
 * grab. DesktopProfile builds an isolated environment in a temporary folder and, on request, a
 * private dbus-daemon and then gnome-keyring on it. measureStart polls look until the frame at the
 * wanted size stops changing, then samples the process tree's memory. The profile must outlive
 * every measureStart that uses its environment, and the XDisplay must be ok before look is called.
 */
#include "desktop_session.h"

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Holds a reply that XCB allocated with malloc and frees it when the scope ends, including on
// early returns and continues; a null reply makes it false.
template <typename T>
struct Freed {
    T* p;
    ~Freed() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// VmRSS in /proc/PID/status is given in kB, so dividing by 1024 yields MB. A process that is gone,
// or has no VmRSS line, counts as 0.
double processRssMb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

}  // namespace

// Scans every numeric /proc entry once to build a parent-to-children map, then walks down from
// `pid`, summing each process's resident memory. Processes that end during the scan are skipped;
// those ending during the walk add 0.
double treeRssMb(qint64 pid) {
    QHash<qint64, QList<qint64>> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // After the name in parentheses: state, then the parent's id.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) children[fields[1].toLongLong()].append(child);
    }
    double total = 0;
    QList<qint64> pending{pid};
    while (!pending.isEmpty()) {
        const qint64 next = pending.takeLast();
        total += processRssMb(next);
        pending += children.value(next);
    }
    return total;
}

// Only the low 24 bits (the colour) of each pixel are compared, so differences in the top byte are
// ignored. An empty `b`, as in measureStart's first candidate, always gives 1, so any first frame
// counts as changed.
double differingShare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1;
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i) differing += (a[i] & 0xffffff) != (b[i] & 0xffffff);
    return double(differing) / double(a.size());
}

namespace {

// The first thread's nanoseconds on a processor and waiting for one (/proc/PID/schedstat).
std::pair<double, double> schedMs(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return {0, 0};
    // The first two fields are nanoseconds, which the division turns into milliseconds.
    const QList<QByteArray> fields = stat.readAll().trimmed().split(' ');
    if (fields.size() < 2) return {0, 0};
    return {fields[0].toDouble() / 1e6, fields[1].toDouble() / 1e6};
}

// Asks with SIGTERM first and waits up to 5 s before killing, and another 5 s for the kill; a
// process never started returns at once.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

}  // namespace

XDisplay::XDisplay() {
    _server.setProcessChannelMode(QProcess::SeparateChannels);
    _server.setStandardErrorFile(QProcess::nullDevice());
    // -displayfd 1: the number it chose arrives on its standard output.
    _server.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-br"),
                   QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    // If Xvfb fails to start, prints no number in 20 s or exits, _connection stays null and ok()
    // reports false.
    if (!_server.waitForStarted(10000)) return;
    QByteArray number;
    QElapsedTimer t;
    t.start();
    while (!number.contains('\n') && t.elapsed() < 20000) {
        _server.waitForReadyRead(200);
        number += _server.readAllStandardOutput();
        if (_server.state() == QProcess::NotRunning) return;
    }
    _name = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    // xcb_connect returns a connection object even when it fails, which is why the error branch
    // still disconnects it.
    _connection = xcb_connect(_name.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(_connection)) {
        xcb_disconnect(_connection);
        _connection = nullptr;
        return;
    }
    _root = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root;
    _pidAtom = atom("_NET_WM_PID");
}

XDisplay::~XDisplay() {
    if (_connection) xcb_disconnect(_connection);
    stop(_server);
}

// With only_if_exists 0 the server creates the atom when it is missing; a failed request gives 0.
xcb_atom_t XDisplay::atom(const char* name) {
    Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(
        _connection, xcb_intern_atom(_connection, 0, std::strlen(name), name), nullptr)};
    return reply ? reply->atom : 0;
}

// Only the root's direct children are examined, so only unparented top-level windows can match.
// Unmapped and override-redirect windows (menus, tooltips) are skipped, as are windows whose
// _NET_WM_PID is not a single 32-bit value equal to `pid`. The first match wins; with no match,
// shown stays false.
XDisplay::WindowState XDisplay::look(qint64 pid) {
    WindowState state;
    Freed<xcb_query_tree_reply_t> tree{
        xcb_query_tree_reply(_connection, xcb_query_tree(_connection, _root), nullptr)};
    if (!tree) return state;
    const xcb_window_t* children = xcb_query_tree_children(tree.p);
    for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i) {
        const xcb_window_t window = children[i];
        Freed<xcb_get_window_attributes_reply_t> attributes{xcb_get_window_attributes_reply(
            _connection, xcb_get_window_attributes(_connection, window), nullptr)};
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->override_redirect)
            continue;
        Freed<xcb_get_property_reply_t> property{xcb_get_property_reply(
            _connection,
            xcb_get_property(_connection, 0, window, _pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr)};
        if (!property || xcb_get_property_value_length(property.p) != 4 ||
            *static_cast<const uint32_t*>(xcb_get_property_value(property.p)) != pid)
            continue;
        Freed<xcb_get_geometry_reply_t> geometry{
            xcb_get_geometry_reply(_connection, xcb_get_geometry(_connection, window), nullptr)};
        if (!geometry) continue;
        state.shown = true;
        state.size = QSize(geometry->width, geometry->height);
        Freed<xcb_translate_coordinates_reply_t> place{xcb_translate_coordinates_reply(
            _connection, xcb_translate_coordinates(_connection, window, _root, 0, 0), nullptr)};
        if (place) state.origin = QPoint(place->dst_x, place->dst_y);
        // Five rows until then (a whole frame each poll would slow the start it measures).
        state.painted = painted(window, state.size);
        if (state.painted) state.frame = grab(window, state.size);
        // A failed or short grab leaves the frame empty and so turns the state back to unpainted.
        state.painted = !state.frame.empty();
        return state;
    }
    return state;
}

// Painted once none of five rows across it is mostly the root's black.
bool XDisplay::painted(xcb_window_t window, QSize size) {
    // The rows are evenly spaced: for a height of 560 they are y = 93, 186, 280, 373 and 466.
    for (int row = 1; row <= 5; ++row) {
        const int y = size.height() * row / 6;
        Freed<xcb_get_image_reply_t> image{
            xcb_get_image_reply(_connection,
                                xcb_get_image(_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, y,
                                              size.width(), 1, ~0u),
                                nullptr)};
        if (!image) return false;
        const int bytes = xcb_get_image_data_length(image.p);
        // Needs 4 bytes per pixel; a reply shorter than one full row counts as unpainted.
        if (bytes < size.width() * 4) return false;
        const auto* pixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image.p));
        int black = 0;
        for (int x = 0; x < size.width(); ++x) black += (pixels[x] & 0xffffff) == 0;
        // More than half black fails the row: for a width of 820 that is 411 or more black pixels.
        if (black * 2 > size.width()) return false;
    }
    return true;
}

std::vector<uint32_t> XDisplay::grab(xcb_window_t window, QSize size) {
    Freed<xcb_get_image_reply_t> image{
        xcb_get_image_reply(_connection,
                            xcb_get_image(_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          size.width(), size.height(), ~0u),
                            nullptr)};
    const size_t pixels = size_t(size.width()) * size.height();
    // Any failure gives an empty vector, which look treats as not painted.
    if (!image || size_t(xcb_get_image_data_length(image.p)) < pixels * 4) return {};
    const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image.p));
    return std::vector<uint32_t>(data, data + pixels);
}

DesktopProfile::DesktopProfile(Secrets secrets, const QString& display) {
    if (!_dir.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return;
    }
    const QString root = _dir.path();
    for (const char* sub : {"home", "data", "config", "cache", "runtime"}) {
        const QString path = root + QLatin1Char('/') + QLatin1String(sub);
        QDir().mkpath(path);
    }
    // The runtime folder is owner-only because XDG_RUNTIME_DIR requires mode 0700.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    _environment = QProcessEnvironment::systemEnvironment();
    // These are removed so that nothing started in this profile reaches the host's session bus,
    // Wayland compositor, keyring or X authority.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "DUNAP_SECRET_STORE",
                             "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_KEYRING_CONTROL",
                             "XAUTHORITY", "QT_QPA_PLATFORM"})
        _environment.remove(QLatin1String(name));
    _environment.insert(QStringLiteral("DISPLAY"), display);
    _environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    _environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    _environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    _environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    _environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    _environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    // The update check stays on loopback.
    _environment.insert(QStringLiteral("DUNAP_UPDATE_URL"),
                        QStringLiteral("http://127.0.0.1:9/updates"));
    // Each failure is recorded in _error rather than returned, so callers check error() after
    // construction. The bus address must be in _environment before the keyring starts, because the
    // keyring receives that environment.
    if (secrets == Secrets::noSessionBus) return;
    if (!startBus()) return;
    if (secrets == Secrets::gnomeKeyring) startKeyring();
}

DesktopProfile::~DesktopProfile() {
    // The keyring is stopped before the bus it is connected to.
    stop(_keyring);
    stop(_bus);
}

bool DesktopProfile::startBus() {
    // A bus of this profile alone that starts no service on demand.
    const QString config = _dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        _error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    // The socket goes into the profile's runtime folder, and the policy lets any client own names
    // and send to any destination on this bus.
    file.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                   "<auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>\n")
                   .arg(_dir.filePath(QStringLiteral("runtime")))
                   .toUtf8());
    file.close();
    _bus.setProcessEnvironment(_environment);
    _bus.setStandardErrorFile(QProcess::nullDevice());
    _bus.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--print-address")});
    QByteArray address;
    QElapsedTimer t;
    t.start();
    // Reads until dbus-daemon prints its address line, gives up after 10 s, or stops when the
    // daemon exits.
    while (!address.contains('\n') && t.elapsed() < 10000 && _bus.state() != QProcess::NotRunning) {
        _bus.waitForReadyRead(200);
        address += _bus.readAllStandardOutput();
    }
    if (!address.contains('\n')) {
        _error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    // Every process started in this profile from now on, including the keyring, dbus-send and the
    // measured programs, connects to this bus.
    _environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                        QString::fromUtf8(address.trimmed()));
    return true;
}

bool DesktopProfile::startKeyring() {
    _keyring.setProcessEnvironment(_environment);
    _keyring.setStandardOutputFile(QProcess::nullDevice());
    // Its standard error goes to a log so that a failure message can quote it.
    _keyring.setStandardErrorFile(_dir.filePath(QStringLiteral("keyring.log")));
    // --unlock makes and opens the login keyring with the password read from standard input.
    _keyring.start(QStringLiteral("gnome-keyring-daemon"),
                   {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                    QStringLiteral("--components=secrets")});
    if (!_keyring.waitForStarted(5000)) {
        _error = QStringLiteral("gnome-keyring-daemon is not installed");
        return false;
    }
    // No event loop runs here: the password is written out before the channel closes.
    _keyring.write("bench");
    _keyring.waitForBytesWritten(5000);
    _keyring.closeWriteChannel();
    QElapsedTimer t;
    t.start();
    // Polls every 50 ms for up to 15 s, or until the daemon exits, for a bus name owner of
    // org.freedesktop.secrets.
    while (t.elapsed() < 15000 && _keyring.state() != QProcess::NotRunning) {
        if (secretServiceOnBus()) return true;
        QThread::msleep(50);
    }
    QFile log(_dir.filePath(QStringLiteral("keyring.log")));
    log.open(QIODevice::ReadOnly);
    _error = QStringLiteral("gnome-keyring-daemon did not come up on the bus: ") +
             QString::fromUtf8(log.readAll()).simplified();
    return false;
}

// Asks the bus whether org.freedesktop.secrets has an owner. A dbus-send that fails or times out
// prints nothing, which counts as no.
bool DesktopProfile::secretServiceOnBus() {
    QProcess ask;
    ask.setProcessEnvironment(_environment);
    ask.start(
        QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
         QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
         QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
         QStringLiteral("string:org.freedesktop.secrets")});
    ask.waitForFinished(5000);
    return ask.readAllStandardOutput().contains("boolean true");
}

StartFigures measureStart(XDisplay& display, const QString& program, const DesktopProfile& profile,
                          QSize size, int rssDelayMs) {
    StartFigures figures;
    QProcess process;
    process.setProcessEnvironment(profile.environment());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    // The clock starts before the start call, so the time to exec is included in every figure.
    clock.start();
    process.start(program, {});
    if (!process.waitForStarted(10000)) {
        figures.error = program + QStringLiteral(" did not start");
        return figures;
    }
    const qint64 pid = process.processId();
    // Painted is the first frame of the one the window settles on: unchanged, but for a caret's
    // few pixels, for settleMs. A coat of background that the page's content follows later
    // does not count, nor do five sampled rows that merely are not black.
    constexpr double settleMs = 500;
    constexpr double caretShare = 0.002;
    std::vector<uint32_t> candidate;
    double candidateMs = 0;
    std::pair<double, double> candidateSched;
    // The sanitized tree starts slowly; a Release start takes well under a second.
    while (clock.elapsed() < 120000) {
        XDisplay::WindowState state = display.look(pid);
        const double now = clock.nsecsElapsed() / 1e6;
        // Recorded only on the first poll that sees the window, whatever its size.
        if (state.shown && figures.firstShownSize.isEmpty()) {
            figures.firstShownMs = now;
            figures.firstShownSize = state.size;
        }
        if (state.shown && state.size == size && state.painted) {
            // A frame that changed by more than 0.2% becomes the new candidate; for an 820x560
            // window that is more than 918 of its 459,200 pixels. Example: a frame first seen at
            // 300 ms and unchanged through the poll at 800 ms or later yields a paintedMs of 300,
            // with CPU figures sampled at 300 ms.
            if (differingShare(state.frame, candidate) > caretShare) {
                candidate = std::move(state.frame);
                candidateMs = now;
                candidateSched = schedMs(pid);
            } else if (now - candidateMs >= settleMs) {
                figures.paintedMs = candidateMs;
                std::tie(figures.uiCpuMs, figures.uiWaitMs) = candidateSched;
                break;
            }
        } else {
            // A poll showing the wrong size or an unpainted window discards the candidate, so
            // settling starts over after a resize.
            candidate.clear();
        }
        if (process.waitForFinished(0)) {
            figures.error = program + QStringLiteral(" ended before its window was painted");
            return figures;
        }
        // Finely until the first frame, then gently while it settles.
        QThread::usleep(candidate.empty() ? 500 : 5000);
    }
    // paintedMs stays 0 when nothing settled within 120 s.
    if (figures.paintedMs == 0) {
        figures.error = program + QStringLiteral(" was not painted at its size in time");
    } else {
        // The program keeps running during the wait, so the memory figure includes whatever it
        // does after the paint.
        QThread::msleep(rssDelayMs);
        figures.rssMb = treeRssMb(pid);
    }
    // The process is stopped on both success and failure.
    stop(process);
    return figures;
}
