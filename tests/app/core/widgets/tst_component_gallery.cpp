/*
 * Renders the shared widgets into screenshots, once in English and once right to left in Persian,
 * and saves them under the directory named by DUNAP_SCREENSHOT_DIR, or a folder in the temp path
 * when it is unset. For each language, render builds a kit window, shows it, and drives its
 * widgets into visible states: loading, syncing, speaking, hovered, and images as placeholder,
 * picture and error. It waits for those states before it takes the picture. It then captures the
 * feed skeleton, the confirmation dialog, the two floating notes and the bottom sheet over a
 * second window. saveAndCheck writes every image and fails the row if the rendering check fails or
 * the picture has too few colours.
 */
#include <QAbstractAnimation>
#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>
#include <QtTest>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "core/widgets/chat_feed_skeleton.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_bottom_sheet.h"
#include "core/widgets/dunap_chip.h"
#include "core/widgets/dunap_confirm_dialog.h"
#include "core/widgets/dunap_floating_note.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_image.h"
#include "core/widgets/dunap_spinner.h"
#include "core/widgets/dunap_toggle_switch.h"
#include "core/widgets/non_blocking_loading_bar.h"
#include "core/widgets/syncing_indicator_dot.h"
#include "support/animations.h"
#include "support/fake_image_services.h"
#include "support/rendering_check.h"
#include "support/test_environment.h"

using namespace std::chrono_literals;

namespace {

// Filled by position from the braced lists in texts(), so both lists must keep this field order.
// raised, text and danger are the labels of the three button variants, not their roles.
struct Texts {
    QString lang, title, body, raised, text, danger, hint, chipA, chipB, note, error, sheet,
        sheetItem1, sheetItem2, confirmTitle, confirmBody, cancel, remove, nameA, nameB, nameC;
};

// Returns the Persian set when fa is true and the English set otherwise; lang becomes the name of
// the screenshot subdirectory.
Texts texts(bool fa) {
    if (fa)
        return {
            "fa",
            QString::fromUtf8("کیت اجزای دوناپ"),
            QString::fromUtf8("همه‌ی اجزای مشترک رابط کاربری، "
                              "راست‌به‌چپ."),
            QString::fromUtf8("ذخیره"),
            QString::fromUtf8("انصراف"),
            QString::fromUtf8("حذف"),
            QString::fromUtf8("نام کانال"),
            QString::fromUtf8("صوتی"),
            QString::fromUtf8("متنی"),
            QString::fromUtf8("پیوند کپی شد"),
            QString::fromUtf8("بارگیری ناموفق بود"),
            QString::fromUtf8("گزینه‌ها"),
            QString::fromUtf8("بی‌صدا کردن کانال"),
            QString::fromUtf8("علامت‌گذاری به‌عنوان خوانده‌شده"),
            QString::fromUtf8("کانال حذف شود؟"),
            QString::fromUtf8(
                "این کار برگشت‌پذیر نیست و همه‌ی پیام‌های کانال پاک "
                "می‌شوند."),
            QString::fromUtf8("انصراف"),
            QString::fromUtf8("حذف"),
            QString::fromUtf8("سارا"),
            QString::fromUtf8("علی"),
            QString::fromUtf8("مریم")};
    // Same positional order as the Persian list above.
    return {"en",
            "Dunap component kit",
            "Every shared component, left to right.",
            "Save",
            "Cancel",
            "Delete",
            "Channel name",
            "Voice",
            "Text",
            "Link copied",
            "Download failed",
            "Options",
            "Mute channel",
            "Mark as read",
            "Delete channel?",
            "This cannot be undone, and every message in the channel is removed.",
            "Cancel",
            "Delete",
            "Sara",
            "Ali",
            "Maryam"};
}

// The label is owned by parent and carries a dynamic "role" property, such as "appBarTitle" or
// "muted", that styling can match on.
QLabel* label(const QString& text, const QString& role, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setProperty("role", role);
    return l;
}

// True once every animation of `owner` has run to its end.
bool animationsSettled(const QObject* owner) {
    // findChildren searches recursively, so nested animations count too; an owner with no
    // animations counts as settled.
    for (const QAbstractAnimation* a : owner->findChildren<QAbstractAnimation*>())
        if (a->state() != QAbstractAnimation::Stopped) return false;
    return true;
}

}  // namespace

class TestComponentGallery : public QObject {
    Q_OBJECT
  private slots:
    // The theme is applied once for both data rows, and the screenshot root is read here for
    // render to extend per language.
    void initTestCase() {
        DunapTheme::darkTheme().applyTo(*qobject_cast<QApplication*>(QCoreApplication::instance()));
        _dir =
            qEnvironmentVariable("DUNAP_SCREENSHOT_DIR", QDir::tempPath() + "/dunap-screenshots");
    }

    void render_data() {
        QTest::addColumn<bool>("fa");
        QTest::newRow("en") << false;
        QTest::newRow("fa") << true;
    }
    void render() {
        QFETCH(bool, fa);
        // This sets the application-wide direction, so every widget made afterwards in this row
        // takes it.
        QGuiApplication::setLayoutDirection(fa ? Qt::RightToLeft : Qt::LeftToRight);
        const Texts t = texts(fa);
        const QString dir = _dir + "/" + t.lang;
        // mkpath also succeeds when the directory already exists from an earlier run.
        QVERIFY(QDir().mkpath(dir));

        // The kit.
        QWidget kit;
        // A styled background plus auto-fill make the window paint its own backdrop, so the grab
        // is not transparent.
        kit.setAttribute(Qt::WA_StyledBackground);
        kit.setAutoFillBackground(true);
        kit.resize(760, 560);
        // The outer column has no top or side margins, so the loading bar spans the full width at
        // the very top; the inner body layout carries the page margins.
        auto* column = new QVBoxLayout(&kit);
        column->setContentsMargins(0, 0, 0, 16);
        auto* bar = new NonBlockingLoadingBar(&kit);
        column->addWidget(bar);
        auto* body = new QVBoxLayout;
        body->setContentsMargins(24, 16, 24, 0);
        body->setSpacing(14);
        // Stretch 1 gives the body all spare height beneath the bar.
        column->addLayout(body, 1);
        auto* header = new QHBoxLayout;
        header->addWidget(label(t.title, "appBarTitle", &kit));
        auto* dot = new SyncingIndicatorDot(&kit);
        header->addWidget(dot);
        header->addStretch(1);
        auto* spinner = new DunapSpinner(20, 2, &kit);
        header->addWidget(spinner);
        body->addLayout(header);
        body->addWidget(label(t.body, "muted", &kit));

        // Four buttons in a row: default raised, "text" variant, "danger" variant, and a disabled
        // raised one.
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(new QPushButton(t.raised, &kit));
        auto* textButton = new QPushButton(t.text, &kit);
        textButton->setProperty("variant", "text");
        buttons->addWidget(textButton);
        auto* danger = new QPushButton(t.danger, &kit);
        danger->setProperty("variant", "danger");
        buttons->addWidget(danger);
        auto* disabled = new QPushButton(t.raised, &kit);
        disabled->setEnabled(false);
        buttons->addWidget(disabled);
        buttons->addStretch(1);
        body->addLayout(buttons);

        auto* field = new QLineEdit(&kit);
        field->setPlaceholderText(t.hint);
        body->addWidget(field);

        auto* controls = new QHBoxLayout;
        auto* off = new DunapToggleSwitch(&kit);
        auto* on = new DunapToggleSwitch(&kit);
        // Checked before the window is shown, so the switch is already in its end state for the
        // picture.
        on->setChecked(true);
        controls->addWidget(off);
        controls->addWidget(on);
        controls->addSpacing(16);
        auto* chipA = new DunapChip(t.chipA, &kit);
        chipA->setIconGlyph(DunapFonts::Icon::headset);
        chipA->setChecked(true);
        controls->addWidget(chipA);
        controls->addWidget(new DunapChip(t.chipB, &kit));
        controls->addSpacing(16);
        controls->addWidget(new DunapHoverIconButton(DunapFonts::Icon::settings, "settings", &kit));
        // Kept so it can receive a synthetic enter event after showing and be drawn hovered.
        auto* hovered = new DunapHoverIconButton(DunapFonts::Icon::add, "add", &kit);
        controls->addWidget(hovered);
        controls->addStretch(1);
        body->addLayout(controls);

        // services holds only the addresses of the resolver and fetcher, so both must stay alive
        // while the avatars and images use them. Any fetch of the URL placed in failing fails.
        FakeFileUrlResolver resolver;
        FakeImageFetcher fetcher;
        fetcher.failing.insert("https://cdn.test/broken");
        const ImageServices services{&resolver, &fetcher};
        auto* people = new QHBoxLayout;
        people->setSpacing(14);
        // A null status leaves setStatus uncalled; picture gives the avatar a file id to load.
        struct Person {
            QString name;
            qreal radius;
            const char* status;
            bool speaking;
            bool picture;
        };
        // Six avatars covering radii from 9.5 to 26, four statuses plus none, an empty name, and
        // one with a picture.
        const Person persons[] = {
            {t.nameA, 9.5, "online", false, false}, {t.nameB, 18, "idle", false, false},
            {t.nameC, 20, "dnd", true, false},      {"abc", 26, "offline", false, false},
            {"", 20, nullptr, false, false},        {"pic", 26, "online", true, true}};
        // Speaking is switched on only after the window is exposed, so its animation runs while
        // the window is visible.
        QList<DunapAvatar*> speaking;
        for (const Person& p : persons) {
            auto* avatar = new DunapAvatar(&kit, services);
            avatar->setUsername(p.name);
            avatar->setRadius(p.radius);
            if (p.status) avatar->setStatus(QString::fromLatin1(p.status));
            if (p.picture)
                avatar->setAvatarFileId(QStringLiteral("https://files.example/storage/a.png"));
            if (p.speaking) speaking << avatar;
            people->addWidget(avatar, 0, Qt::AlignVCenter);
        }
        people->addStretch(1);
        body->addLayout(people);

        auto* images = new QHBoxLayout;
        images->setSpacing(14);
        // While holdAnswers is true, the first image's lookup stays pending, which keeps it in the
        // placeholder view; it is switched off before the next image.
        resolver.holdAnswers = true;
        auto addImage = [&](const std::optional<QString>& source) {
            auto* image = new DunapImage(&kit, services);
            image->setBoxSize(96, 72);
            image->setBorderRadius(12);
            image->setSource(source);
            images->addWidget(image);
            return image;
        };
        auto* loading = addImage(QStringLiteral("held-file"));
        resolver.holdAnswers = false;
        auto* picture = addImage(QStringLiteral("https://files.example/storage/b.png"));
        // broken-file resolves to the URL the fetcher fails, so that image should end in the error
        // view after a retry.
        resolver.answers.insert("broken-file", QStringLiteral("https://cdn.test/broken"));
        auto* broken = addImage(QStringLiteral("broken-file"));
        // No source at all: this image is expected to show the error view at once.
        auto* missing = addImage(std::nullopt);
        images->addStretch(1);
        body->addLayout(images);
        body->addStretch(1);

        kit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&kit));
        bar->setLoading(true);
        dot->setSyncing(true);
        for (auto* a : speaking) a->setSpeaking(true);
        // Local, scene and global positions are all (5, 5). The event is sent directly instead of
        // moving the real cursor.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(hovered, &enter);
        // Waits, polling, for the loading bar's fade-in to reach full opacity.
        QTRY_COMPARE(bar->opacity(), 1.0);
        QTRY_VERIFY(broken->view() == DunapImage::View::error && broken->hasRetried());
        QCOMPARE(loading->view(), DunapImage::View::placeholder);
        QCOMPARE(picture->view(), DunapImage::View::picture);
        QCOMPARE(missing->view(), DunapImage::View::error);
        // The pulse swells; its first 0.35 to 0.5 takes longer than the ring's fade in.
        for (const DunapAvatar* a : speaking) QTRY_VERIFY(a->pulseValue() > 0.5);
        saveAndCheck({&kit}, kit.grab().toImage(), dir + "/kit.png");
        // Right-to-left mirrors the switch: off puts the knob on the start edge.
        const QImage switchImage = off->grab().toImage();
        // The knob is sampled 14 px in from the start edge: x = 14 in English, width − 14 in
        // Persian. A lightness above 150 means the light knob is there.
        const int knobX = fa ? switchImage.width() - 14 : 14;
        QVERIFY(QColor(switchImage.pixel(knobX, switchImage.height() / 2)).lightness() > 150);

        // The feed skeleton.
        ChatFeedSkeleton skeleton;
        // A separate top-level window, grabbed on its own.
        skeleton.setAutoFillBackground(true);
        skeleton.resize(520, 520);
        skeleton.show();
        QVERIFY(QTest::qWaitForWindowExposed(&skeleton));
        saveAndCheck({&skeleton}, skeleton.grab().toImage(), dir + "/chat_feed_skeleton.png");

        // The confirmation over its barrier.
        QWidget window;
        window.setAutoFillBackground(true);
        window.resize(720, 440);
        auto* windowLayout = new QVBoxLayout(&window);
        windowLayout->addWidget(label(t.body, "muted", &window));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* confirm =
            new DunapConfirmDialog(&window, t.confirmTitle, t.confirmBody, t.remove, t.cancel);
        confirm->open();
        QVERIFY(QTest::qWaitForWindowExposed(confirm));
        // The dialog is its own top-level window, so the window grab alone would miss it;
        // composite paints it on top.
        saveAndCheck({&window, confirm}, composite(window, confirm), dir + "/confirm_dialog.png");
        confirm->reject();
        // Rejected and deleted before the notes, so it cannot cover them.
        delete confirm;

        // Floating notes, plain and error.
        const DunapFloatingNote* note = DunapFloatingNote::show(&window, t.note, 10s);
        finishAnimations(note);
        QVERIFY(animationsSettled(note));
        saveAndCheck({&window}, window.grab().toImage(), dir + "/floating_note.png");
        // Showing a second note on the same window replaces the first.
        note = DunapFloatingNote::show(&window, t.error, 10s, DunapFloatingNote::Kind::error);
        finishAnimations(note);
        QVERIFY(animationsSettled(note));
        saveAndCheck({&window}, window.grab().toImage(), dir + "/floating_note_error.png");
        // The current note is hidden so it does not appear in the bottom-sheet picture.
        DunapFloatingNote::current(&window)->hide();

        // The bottom sheet.
        auto* sheet = new DunapBottomSheet(&window);
        sheet->contentLayout()->addWidget(label(t.sheet, "dialogTitle", sheet));
        for (const QString& item : {t.sheetItem1, t.sheetItem2}) {
            auto* b = new QPushButton(item, sheet);
            b->setProperty("variant", "text");
            sheet->contentLayout()->addWidget(b);
        }
        sheet->open();
        // Finishing the animations brings the sheet to its final, risen position before the grab.
        finishAnimations(sheet);
        QVERIFY(animationsSettled(sheet));
        saveAndCheck({&window}, window.grab().toImage(), dir + "/bottom_sheet.png");

        // The held lookup answers, so nothing is left waiting when the widgets go.
        resolver.release(QStringLiteral("held-file"));
        QTRY_COMPARE(loading->view(), DunapImage::View::picture);
    }

  private:
    // The dialog's position inside the window comes from the difference of their global origins.
    // For example, a window at global (100, 100) and a dialog at (180, 150) place the dialog at
    // (80, 50) in the image.
    static QImage composite(QWidget& window, QWidget* dialog) {
        QImage image = window.grab().toImage();
        QPainter p(&image);
        const QPoint at = dialog->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0));
        p.drawImage(at, dialog->grab().toImage());
        return image;
    }

    // `shown`: the widgets in the picture, checked for what a person would see wrong.
    static void saveAndCheck(const QList<QWidget*>& shown, const QImage& image,
                             const QString& path) {
        // A null image or a failed save fails the row, with the path in the message. The rendering
        // check then runs on each listed widget.
        QVERIFY(!image.isNull());
        QVERIFY2(image.save(path), qPrintable(path));
        for (QWidget* w : shown) DUNAP_VERIFY_RENDERING(w);
        // A rendering, not an empty box.
        QSet<QRgb> colours;
        // Every third pixel in both directions is sampled. A 760×560 kit gives 254 × 187 = 47,498
        // samples, which must hold more than 20 distinct colours.
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
        QVERIFY2(colours.size() > 20, qPrintable(path));
    }

    // Root screenshot directory, set in initTestCase.
    QString _dir;
};

DUNAP_TEST_MAIN(TestComponentGallery)
#include "tst_component_gallery.moc"
