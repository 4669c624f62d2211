// Rounded windows on a real X server: the test display runs no compositing manager, so a
// dialog and a pop-up menu are shaped to their cards; once something owns the compositing
// manager's selection, as a compositor does, they are left whole.
#include <xcb/xcb.h>

#include <QApplication>
#include <QFrame>
#include <QtTest>
#include <cstdlib>
#include <memory>

#include "core/theme/dunap_theme.h"
#include "core/widgets/dunap_dialog.h"
#include "core/widgets/dunap_popup_menu.h"
#include "core/widgets/dunap_window_shape.h"
#include "support/test_environment.h"

namespace {
// A stand-in compositor on its own connection: it owns "_NET_WM_CM_S<screen>" while it lives.
struct FakeCompositor {
    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    FakeCompositor() {
        int screen = 0;
        c = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(c)) return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
        window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, it.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S") + QByteArray::number(screen);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
        if (atom) xcb_set_selection_owner(c, window, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip
    }
    ~FakeCompositor() {
        if (window) xcb_destroy_window(c, window);
        if (c) {
            xcb_flush(c);
            xcb_disconnect(c);
        }
    }
};

std::unique_ptr<QWidget> openRounded(const QString& kind, QWidget* parent, QWidget** card) {
    if (kind == "dialog") {
        auto* dialog = new DunapDialog(parent);
        dialog->setTitle("Rounded");
        dialog->resize(360, 220);
        *card = dialog->frame();
        dialog->show();
        return std::unique_ptr<QWidget>(dialog);
    }
    auto* menu = new DunapPopupMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    menu->setEntries({{"a", "First", 0, Qt::white, {}}, {"b", "Second", 0, Qt::white, {}}});
    *card = menu->findChild<QFrame*>("popup_menu_box");
    menu->popup(parent->mapToGlobal(QPoint(40, 40)));
    return std::unique_ptr<QWidget>(menu);
}
}  // namespace

class TestX11WindowShape : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        DunapTheme::darkTheme().applyTo(*qApp);
    }

    void roundedWindowsFollowTheCompositor_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("compositor");
        for (const char* kind : {"dialog", "menu"}) {
            QTest::addRow("%s, bare X server", kind) << kind << false;
            QTest::addRow("%s, with a compositor", kind) << kind << true;
        }
    }
    void roundedWindowsFollowTheCompositor() {
        QFETCH(QString, kind);
        QFETCH(bool, compositor);
        std::unique_ptr<FakeCompositor> manager;
        if (compositor) manager = std::make_unique<FakeCompositor>();
        QCOMPARE(DunapWindowShape::hasCompositor(), compositor);
        QWidget parent;
        parent.resize(600, 400);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QWidget* card = nullptr;
        std::unique_ptr<QWidget> window = openRounded(kind, &parent, &card);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(card);
        const QRect box(card->mapTo(window.get(), QPoint()), card->size());
        const QRegion mask = window->mask();
        if (compositor) {
            QVERIFY(mask.isEmpty());
        } else {
            QVERIFY(mask.contains(box.center()));
            QVERIFY(!mask.contains(box.topLeft()));
            QVERIFY(!mask.contains(QPoint(0, 0)));
        }
    }
};

int main(int argc, char** argv) {
    TestEnvironment::isolate();
    // The real X11 platform on the test display, which runs no compositing manager.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", qgetenv("DUNAP_X11_DISPLAY"));
    QApplication app(argc, argv);
    TestX11WindowShape tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_x11_window_shape.moc"
