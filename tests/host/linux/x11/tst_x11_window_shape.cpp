// Rounded windows on a real X server: the test display runs no compositing manager, so a
// dialog, a pop-up menu, the toolkit's menus and its tooltips are shaped to their cards, and
// the screen shows what is behind their corners; once something owns the compositing
// manager's selection, as a compositor does, they are left whole and see-through.
#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QToolTip>
#include <QtTest>
#include <cstdlib>
#include <memory>

#include "core/theme/dunap_theme.h"
#include "core/widgets/dunap_dialog.h"
#include "core/widgets/dunap_popup_menu.h"
#include "core/widgets/dunap_window_shape.h"
#include "popup_rendering.h"
#include "support/test_environment.h"
#include "x11_test_client.h"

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

std::unique_ptr<QWidget> openRounded(const QString& kind, QWidget* parent, QWidget** card);

// The window the toolkit shows its tooltip in, once it is there.
QWidget* shownToolTip() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible()) return w;
    return nullptr;
}

// A pop-up of `kind` over `parent`, shown; its card (the rounded part) and radius. The
// tooltip's window is the toolkit's own and not handed over.
std::unique_ptr<QWidget> openPopup(const QString& kind, QWidget* parent, QWidget** window,
                                   QRect* card, int* radius) {
    std::unique_ptr<QWidget> owned;
    if (kind == "context menu") {
        // A text field's own menu: the toolkit's QMenu under the theme's style sheet.
        auto* field = new QLineEdit(parent);
        QMenu* menu = field->createStandardContextMenu();
        menu->setParent(parent, menu->windowFlags());
        menu->popup(parent->mapToGlobal(QPoint(60, 60)));
        owned.reset(menu);
        *radius = 10;
    } else if (kind == "tooltip") {
        QToolTip::showText(parent->mapToGlobal(QPoint(80, 80)), "A tooltip of the theme", parent);
        if (!QTest::qWaitFor([] { return shownToolTip() != nullptr; })) return {};
        *window = shownToolTip();
        *card = (*window)->rect();
        *radius = 8;
        return {};
    } else if (kind == "file dialog") {
        auto* dialog = new QFileDialog(parent);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->resize(520, 360);
        dialog->move(parent->mapToGlobal(QPoint(60, 40)));
        dialog->show();
        owned.reset(dialog);
        *radius = 0;
    } else {
        QWidget* shapedCard = nullptr;
        owned = openRounded(kind, parent, &shapedCard);
        *card = QRect(shapedCard->mapTo(owned.get(), QPoint()), shapedCard->size());
        *radius = kind == "dialog" ? 16 : 10;
        *window = owned.get();
        return owned;
    }
    *window = owned.get();
    *card = owned->rect();
    return owned;
}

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

// A window of a colour nothing of the theme has, for what is behind the pop-ups to be told
// from them.
struct Backdrop : QWidget {
    Backdrop() {
        setObjectName("backdrop");
        setStyleSheet("#backdrop { background: #3a8f5c; }");
        setAttribute(Qt::WA_StyledBackground);
        setGeometry(40, 40, 760, 520);
    }
};

class TestX11PopupRendering : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        QVERIFY2(screen.isConnected(), "the test display is not running");
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        DunapTheme::darkTheme().applyTo(*qApp);
    }

    // As a person sees them on a bare X server: every pop-up drawn, its corners and the room
    // around its card showing what is behind it, not black and not square.
    void popupsShowWhatIsBehindThem_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"dialog", "menu", "context menu", "tooltip", "file dialog"})
            QTest::newRow(kind) << kind;
    }
    void popupsShowWhatIsBehindThem() {
        QFETCH(QString, kind);
        QVERIFY(!DunapWindowShape::hasCompositor());
        Backdrop parent;
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QWidget* window = nullptr;
        QRect card;
        int radius = 0;
        const std::unique_ptr<QWidget> owned = openPopup(kind, &parent, &window, &card, &radius);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Drawn once the server has what the toolkit flushed.
        QStringList faults;
        const bool clean = QTest::qWaitFor([&] {
            faults = PopupRendering::faults(screen, window, card, radius);
            return faults.isEmpty();
        });
        // What the screen shows, for a person to look at.
        const QString folder = qEnvironmentVariable("DUNAP_SCREENSHOT_DIR");
        if (!folder.isEmpty() && QDir().mkpath(folder))
            screen
                .screenPixels(
                    QRect(window->mapToGlobal(QPoint()), window->size()).adjusted(-12, -12, 12, 12))
                .save(folder + "/x11-popup-" + QString(kind).replace(' ', '-') + ".png");
        QVERIFY2(clean, qPrintable(faults.join('\n')));
        QToolTip::hideText();
    }

    // With a compositor the toolkit's menus and tooltips are see-through around their
    // rounded panels, and not shaped.
    void styledPopupsAreSeeThroughWithACompositor_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("context menu") << "context menu";
        QTest::newRow("tooltip") << "tooltip";
    }
    void styledPopupsAreSeeThroughWithACompositor() {
        QFETCH(QString, kind);
        FakeCompositor manager;
        QVERIFY(DunapWindowShape::hasCompositor());
        Backdrop parent;
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QWidget* window = nullptr;
        QRect card;
        int radius = 0;
        const std::unique_ptr<QWidget> owned = openPopup(kind, &parent, &window, &card, &radius);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(window->windowHandle()->format().hasAlpha());
        QVERIFY(window->mask().isEmpty());
        QToolTip::hideText();
    }

  private:
    X11TestClient screen;
};

int main(int argc, char** argv) {
    TestEnvironment::isolate();
    // The real X11 platform on the test display, which runs no compositing manager.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", qgetenv("DUNAP_X11_DISPLAY"));
    QApplication app(argc, argv);
    TestX11WindowShape shape;
    TestX11PopupRendering rendering;
    return QTest::qExec(&shape, argc, argv) | QTest::qExec(&rendering, argc, argv);
}

#include "tst_x11_window_shape.moc"
