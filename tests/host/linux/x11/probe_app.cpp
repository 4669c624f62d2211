// A stand-in application library for the X11 host tests. It prints one line per thing that
// reaches it, so the test can read what the host did:
//   --chord=ID:MODIFIERS:VK  register a hotkey at start ("registered ID true|false")
//   --exit=CODE              ask the host to end at once, from inside the entry point
//   --exit-later=CODE        ask the host to end from the event loop
//   --throw                  throw from an event handler ("platform error: ...")
//   --dialog                 open a modal dialog over the window ("dialog shown", and
//                            "dialog closed" when it ends)
// Presses print "pressed ID". At shutdown it prints whether each chord is free again (the
// host must have ungrabbed it) and whether the window still exists.

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "dunap/app_entry.h"
#include "dunap/engine/method_channel.h"

using namespace dunap::engine;

namespace {

struct Chord {
    int32_t id;
    int32_t modifiers;
    int32_t vk;
};

struct Probe {
    DunapHostContext host{};
    QPointer<QWidget> window;
    std::unique_ptr<MethodChannel> hotkeys;
    std::unique_ptr<MethodChannel> audio;
    std::vector<Chord> chords;
};

Probe& probe() {
    static Probe p;
    return p;
}

void print(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString describe(const MethodResponse& r) {
    if (r.isNotImplemented()) return QStringLiteral("not-implemented");
    if (r.isError()) return QStringLiteral("error ") + QString::fromStdString(r.errorCode);
    if (const bool* b = r.value.as<bool>())
        return *b ? QStringLiteral("true") : QStringLiteral("false");
    return QStringLiteral("other");
}

// Whether another client could take the chord now; only a letter or Return needs telling apart.
bool chordIsFree(const Chord& chord) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    const uint32_t keysym =
        chord.vk == 13 ? 0xff0d : static_cast<uint32_t>(chord.vk + 32);  // XK_Return / lower case
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    uint16_t mods = 0;
    if (chord.modifiers & 1) mods |= XCB_MOD_MASK_1;
    if (chord.modifiers & 2) mods |= XCB_MOD_MASK_CONTROL;
    if (chord.modifiers & 4) mods |= XCB_MOD_MASK_SHIFT;
    if (chord.modifiers & 8) mods |= XCB_MOD_MASK_4;
    bool isFree = codes && codes[0] != XCB_NO_SYMBOL;
    if (isFree) {
        auto cookie = xcb_grab_key_checked(c, 0, root, mods, codes[0], XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            isFree = false;
            std::free(error);
        }
    }
    std::free(codes);
    xcb_key_symbols_free(symbols);
    xcb_disconnect(c);
    return isFree;
}

}  // namespace

extern "C" DUNAP_APP_EXPORT void dunap_app_main(const DunapHostContext* context) {
    auto& p = probe();
    p.host = *context;
    p.window = context->window;
    QStringList args;
    for (int i = 0; i < context->argc; ++i) args << QString::fromUtf8(context->argv[i]);
    print(QStringLiteral("args: ") + args.join(QLatin1Char('|')));
    if (p.window) {
        print(QStringLiteral("window: %1 visible=%2")
                  .arg(p.window->windowTitle())
                  .arg(p.window->isVisible()));
        p.window->show();  // as an application does once the window has its shape
    }

    p.hotkeys = std::make_unique<MethodChannel>(context->messenger, "dunap/windows_hotkeys");
    p.hotkeys->setMethodCallHandler([](const MethodCall& call,
                                       std::unique_ptr<MethodResult> result) {
        if (call.method == "onHotKeyPressed") {
            const int32_t* id = call.arguments.as<int32_t>();
            print(
                QStringLiteral("pressed %1").arg(id ? QString::number(*id) : QStringLiteral("?")));
        }
        result->Success();
    });
    p.audio = std::make_unique<MethodChannel>(context->messenger, "dunap/windows_audio");
    p.audio->invokeMethod("optOutDucking", {}, [](const MethodResponse& r) {
        print(QStringLiteral("ducking: ") + describe(r));
    });

    for (const QString& arg : args) {
        if (arg.startsWith(QLatin1String("--exit="))) {
            context->requestExit(context->host, arg.mid(7).toInt());
            return;
        }
        if (arg.startsWith(QLatin1String("--exit-later="))) {
            const int code = arg.mid(13).toInt();
            QTimer::singleShot(0, [code] { probe().host.requestExit(probe().host.host, code); });
        }
        if (arg == QLatin1String("--dialog")) {
            QTimer::singleShot(0, [] {
                auto* dialog = new QDialog(probe().window);
                dialog->setWindowTitle(QStringLiteral("Probe dialog"));
                QObject::connect(dialog, &QDialog::finished,
                                 [] { print(QStringLiteral("dialog closed")); });
                dialog->open();
                print(QStringLiteral("dialog shown"));
            });
        }
        if (arg == QLatin1String("--throw")) {
            QTimer::singleShot(0, [] { throw std::runtime_error("probe failure"); });
        }
        if (arg.startsWith(QLatin1String("--chord="))) {
            const QStringList parts = arg.mid(8).split(QLatin1Char(':'));
            if (parts.size() == 3)
                p.chords.push_back({parts[0].toInt(), parts[1].toInt(), parts[2].toInt()});
        }
    }
    p.hotkeys->invokeMethod("unregisterAllHotKeys");
    for (const Chord& chord : p.chords) {
        const EncodableMap map{{"id", chord.id}, {"modifiers", chord.modifiers}, {"vk", chord.vk}};
        p.hotkeys->invokeMethod("registerHotKey", map, [id = chord.id](const MethodResponse& r) {
            print(QStringLiteral("registered %1 %2").arg(id).arg(describe(r)));
        });
    }
}

extern "C" DUNAP_APP_EXPORT void dunap_app_shutdown() {
    auto& p = probe();
    for (const Chord& chord : p.chords)
        print(QStringLiteral("shutdown: chord %1 %2")
                  .arg(chord.id)
                  .arg(chordIsFree(chord) ? "free" : "held"));
    print(QStringLiteral("shutdown: window %1").arg(p.window ? "alive" : "gone"));
    if (p.hotkeys) p.hotkeys->setMethodCallHandler(nullptr);
    p.hotkeys.reset();
    p.audio.reset();
}

extern "C" DUNAP_APP_EXPORT void dunap_app_report_platform_error(const char* error) {
    print(QStringLiteral("platform error: ") + QString::fromUtf8(error));
}
