/*
 * Qt Test suite for the dark theme: it checks which colour each presence status text gets, that
 * the palette's text roles reach contrast floors, and that applying the theme changes how real
 * widgets are drawn. It also checks that the bundled fonts load with one face per weight. The
 * helpers in the anonymous namespace compute WCAG contrast and read a fill and a text colour out
 * of grabbed widget images. Each *_data slot feeds rows to the slot of the same name.
 * applyingSetsFusionPaletteAndSheet sets the application's palette and font, and they stay set for
 * the slots that run after it.
 */
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QPushButton>
#include <QStyle>
#include <QToolTip>
#include <QtTest>
#include <cmath>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "core/utils/assets.h"
#include "support/test_environment.h"

namespace {

// WCAG's relative luminance and contrast ratio (1 to 21).
double luminance(const QColor& c) {
    // Linearises one sRGB channel in 0..1. Values up to 0.03928 are scaled linearly, and values
    // above use the 2.4 power curve, so 0.5 becomes about 0.214.
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // The weights sum to 1, so white has luminance 1 and black 0.
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    // The +0.05 keeps black from dividing by zero. White on black gives 1.05/0.05 = 21 and a
    // colour on itself gives 1. Argument order does not matter because the larger luminance is
    // always taken as the numerator.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The most frequent colour of a picture (a widget's fill) and the one that stands out most from
// it (its text).
std::pair<QColor, QColor> fillAndInk(const QImage& picture) {
    // Keys are counted with alpha forced to opaque, so pixels that differ only in alpha are
    // counted as one colour.
    QHash<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) ++counts[picture.pixel(x, y) | 0xFF000000u];
    QRgb fill = 0;
    int most = -1;
    // The strict > keeps the first of tied colours, and QHash iteration order decides which one
    // that is.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) most = it.value(), fill = it.key();
    QColor ink(fill);
    // Starts at 1, the lowest possible ratio, so a single-colour picture returns its fill as the
    // ink too.
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (const double c = contrast(QColor(it.key()), QColor(fill)); c > best)
            best = c, ink = QColor(it.key());
    return {QColor(fill), ink};
}

// Rows store statuses as int, so the value is turned back into the enum before calling the enum
// overload.
QColor statusColour(int status) {
    return DunapColors::getStatusColor(
        UserPresenceStatus(static_cast<UserPresenceStatus::Value>(status)));
}

QString describe(const QColor& a, const QColor& b) {
    return a.name() + " on " + b.name() + ": " + QString::number(contrast(a, b), 'f', 2);
}

}  // namespace

class TestDunapTheme : public QObject {
    Q_OBJECT
  private slots:
    // A status text is read as its presence status, whatever its letter case; anything else
    // reads as offline.
    void statusColor_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("readAs");  // a UserPresenceStatus
        QTest::newRow("online") << "online" << int(UserPresenceStatus::online);
        QTest::newRow("online mixed case") << "OnLiNe" << int(UserPresenceStatus::online);
        QTest::newRow("idle") << "idle" << int(UserPresenceStatus::idle);
        QTest::newRow("IDLE") << "IDLE" << int(UserPresenceStatus::idle);
        QTest::newRow("dnd") << "dnd" << int(UserPresenceStatus::dnd);
        QTest::newRow("donotdisturb any case") << "DoNotDisturb" << int(UserPresenceStatus::dnd);
        QTest::newRow("invisible") << "invisible" << int(UserPresenceStatus::offline);
        QTest::newRow("offline") << "offline" << int(UserPresenceStatus::offline);
        QTest::newRow("empty") << "" << int(UserPresenceStatus::offline);
        // The leading space must not be trimmed away, so this row reads as offline.
        QTest::newRow("padded online is not online")
            << " online" << int(UserPresenceStatus::offline);
        QTest::newRow("number text") << "3" << int(UserPresenceStatus::offline);
    }
    void statusColor() {
        QFETCH(QString, status);
        QFETCH(int, readAs);
        // Checks that the text overload and the enum overload agree on the colour.
        QCOMPARE(DunapColors::getStatusColor(status), statusColour(readAs));
    }

    // The dots tell the four states apart by the usual hues (green, amber, red, grey) and
    // stand out from every surface an avatar sits on.
    void statusColorsReadAsTheirStates_data() {
        QTest::addColumn<int>("status");   // a UserPresenceStatus
        // Grey rows set both bounds to -1, and the hue check is skipped for them.
        QTest::addColumn<int>("hueFrom");  // -1: grey
        QTest::addColumn<int>("hueTo");
        QTest::newRow("online: green") << int(UserPresenceStatus::online) << 90 << 160;
        QTest::newRow("idle: amber") << int(UserPresenceStatus::idle) << 25 << 60;
        QTest::newRow("dnd: red") << int(UserPresenceStatus::dnd) << -15 << 15;
        QTest::newRow("offline: grey") << int(UserPresenceStatus::offline) << -1 << -1;
    }
    void statusColorsReadAsTheirStates() {
        QFETCH(int, status);
        QFETCH(int, hueFrom);
        QFETCH(int, hueTo);
        const QColor c = statusColour(status);
        if (hueFrom < 0 && hueTo < 0) {
            // Qt saturation runs 0..255, so anything under 80 counts as near-grey.
            QVERIFY2(c.hslSaturation() < 80, qPrintable(c.name()));
        } else {
            int hue = c.hslHue();
            // Red wraps around 0°, so for a range with a negative start a hue of 350 becomes -10
            // and falls inside -15..15.
            if (hue > 180 && hueFrom < 0) hue -= 360;
            QVERIFY2(hue >= hueFrom && hue <= hueTo, qPrintable(c.name()));
            QVERIFY2(c.hslSaturation() > 150, qPrintable(c.name()));
        }
        // The 3:1 floor applies to each surface an avatar can sit on.
        for (const QColor& under : {DunapColors::scaffold(), DunapColors::surface(),
                                    DunapColors::card(), DunapColors::raised()})
            QVERIFY2(contrast(c, under) >= 3, qPrintable(describe(c, under)));
        // Besides its hue, each status must also have a colour of its own among all the values.
        for (const int other : UserPresenceStatus::values)
            if (other != status) QVERIFY(statusColour(other) != c);
    }

    void darkThemeIsBuiltEqualEachTime() {
        const DunapThemeData a = DunapTheme::darkTheme();
        const DunapThemeData b = DunapTheme::darkTheme();
        // Two separate builds must compare equal. The palette change below then shows that ==
        // looks at the palette.
        QVERIFY(a == b);
        QCOMPARE(a.fontFamily, QStringLiteral("Vazirmatn"));
        DunapThemeData changed = b;
        changed.palette.setColor(QPalette::Window, Qt::white);
        QVERIFY(a != changed);
    }

    // Dark, and every text readable on what it is drawn on: body text at 7:1, muted text,
    // hints and text on the accent at 4.5:1, and fields and cards set apart from the page.
    void darkThemeColoursAreReadable_data() {
        QTest::addColumn<QPalette::ColorRole>("ink");
        QTest::addColumn<QPalette::ColorRole>("paper");
        QTest::addColumn<double>("least");
        QTest::newRow("text on page") << QPalette::WindowText << QPalette::Window << 7.0;
        QTest::newRow("text in fields") << QPalette::Text << QPalette::Base << 7.0;
        QTest::newRow("hints in fields") << QPalette::PlaceholderText << QPalette::Base << 4.5;
        QTest::newRow("button text") << QPalette::ButtonText << QPalette::Button << 7.0;
        QTest::newRow("selected text") << QPalette::HighlightedText << QPalette::Highlight << 4.5;
        QTest::newRow("tooltips") << QPalette::ToolTipText << QPalette::ToolTipBase << 7.0;
        QTest::newRow("links on page") << QPalette::Link << QPalette::Window << 4.5;
        QTest::newRow("errors on page") << QPalette::BrightText << QPalette::Window << 4.5;
    }
    void darkThemeColoursAreReadable() {
        QFETCH(QPalette::ColorRole, ink);
        QFETCH(QPalette::ColorRole, paper);
        QFETCH(double, least);
        const QPalette p = DunapTheme::darkTheme().palette;
        // These whole-palette checks do not depend on the row, so every row repeats them. The
        // window must be nearly black, below 0.02 luminance.
        QVERIFY(DunapTheme::darkTheme().dark);
        QVERIFY(luminance(p.color(QPalette::Window)) < luminance(p.color(QPalette::WindowText)));
        QVERIFY(luminance(p.color(QPalette::Window)) < 0.02);
        QVERIFY(p.color(QPalette::Base) != p.color(QPalette::Window));
        QVERIFY2(contrast(p.color(ink), p.color(paper)) >= least,
                 qPrintable(describe(p.color(ink), p.color(paper))));
        // Muted text is checked on the card colour as well as the palette roles.
        QVERIFY2(contrast(DunapColors::textMuted(), DunapColors::card()) >= 4.5,
                 qPrintable(describe(DunapColors::textMuted(), DunapColors::card())));
    }

    void holderIsDarkAndQuiet() {
        DunapTheme theme;
        // The spy is attached right after construction, so a zero count means neither constructing
        // nor reading the mode emits changed.
        QSignalSpy spy(&theme, &DunapTheme::changed);
        QCOMPARE(theme.themeMode(), ThemeMode::dark);
        QCOMPARE(spy.count(), 0);
    }

    // As drawn: the raised button's label and a tooltip's text stand out from their fill, and
    // the button stands out from the page.
    void applyingSetsFusionPaletteAndSheet() {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        const DunapThemeData theme = DunapTheme::darkTheme();
        // Sets the palette, style sheet and font on the whole application, and the later slots
        // inherit them.
        theme.applyTo(*app);
        QCOMPARE(QApplication::palette(), theme.palette);
        QCOMPARE(app->styleSheet(), theme.styleSheet);
        QCOMPARE(QApplication::font().family(), theme.fontFamily);

        QWidget page;
        page.resize(300, 120);
        // Owned by page, so it is destroyed with it.
        auto* button = new QPushButton(QStringLiteral("Send the code"), &page);
        button->setGeometry(20, 20, 200, 48);
        page.show();
        // Waiting for exposure makes grab() render with the applied palette and sheet.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const auto [fill, label] = fillAndInk(button->grab().toImage());
        QVERIFY2(contrast(label, fill) >= 4.5, qPrintable(describe(label, fill)));
        // The button covers 200×48 = 9600 of the page's 300×120 = 36000 pixels, so the page colour
        // is the most frequent one.
        const QColor pageColour = fillAndInk(page.grab().toImage()).first;
        QVERIFY2(contrast(fill, pageColour) >= 3, qPrintable(describe(fill, pageColour)));

        // The tooltip is its own top-level widget. QTRY_VERIFY reruns the lambda until a visible
        // QTipLabel turns up or the timeout passes.
        QToolTip::showText(QPoint(40, 40), QStringLiteral("Refresh the picture"), &page);
        QWidget* tip = nullptr;
        QTRY_VERIFY((tip = [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->inherits("QTipLabel") && w->isVisible()) return w;
            // The cast gives both returns the same type, so the lambda's return type deduces as
            // QWidget*.
            return static_cast<QWidget*>(nullptr);
        }()));
        const auto [box, text] = fillAndInk(tip->grab().toImage());
        QVERIFY2(contrast(text, box) >= 7, qPrintable(describe(text, box)));
        // Hidden here so the tip does not stay open into later slots.
        QToolTip::hideText();

        // Beneath the sheet the style is Fusion.
        app->setStyleSheet(QString());
        // Lowercased so the match does not depend on how the style spells its name.
        QCOMPARE(app->style()->name().toLower(), QStringLiteral("fusion"));
    }

    void shippedFontsAreRegistered() {
        // The fonts come from the npm set-up step; a build without them fails here rather than
        // shipping a client that runs on a fallback.
        QVERIFY2(QFile::exists(Assets::path(QStringLiteral("assets/fonts/Vazirmatn-Regular.ttf"))),
                 "Vazirmatn is not installed in this build (scripts/setup.sh installs it)");
        // Loads the bundled font files, which must happen before the database is queried for their
        // families.
        QVERIFY(DunapFonts::load());
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Vazirmatn")));
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Material Icons")));
        // inFontUcs4 confirms the icon font holds the code points these icons use.
        const QFontMetrics icons(DunapFonts::icons(24));
        QVERIFY(icons.inFontUcs4(DunapFonts::Icon::brokenImage));
        QVERIFY(icons.inFontUcs4(DunapFonts::Icon::imageNotSupported));
    }

    // Every weight the client draws with has its own face: none is a neighbour made bolder
    // or thinner by the font engine.
    void usedWeightsHaveTheirOwnFace_data() {
        QTest::addColumn<int>("weight");
        QTest::addColumn<QString>("style");
        QTest::newRow("normal") << int(QFont::Normal) << QStringLiteral("Regular");
        QTest::newRow("medium") << int(QFont::Medium) << QStringLiteral("Medium");
        QTest::newRow("semi-bold") << int(QFont::DemiBold) << QStringLiteral("SemiBold");
        QTest::newRow("bold") << int(QFont::Bold) << QStringLiteral("Bold");
        QTest::newRow("extra-bold") << int(QFont::ExtraBold) << QStringLiteral("ExtraBold");
    }
    void usedWeightsHaveTheirOwnFace() {
        QFETCH(int, weight);
        QFETCH(QString, style);
        QVERIFY(DunapFonts::load());
        // QFontInfo reports the face actually resolved. A weight drawn from a neighbour face would
        // show that neighbour's style name or weight here.
        const QFontInfo info(DunapFonts::text(14, weight));
        QCOMPARE(info.family(), QStringLiteral("Vazirmatn"));
        QCOMPARE(info.styleName(), style);
        // Cast because QFontInfo::weight() may return the QFont::Weight enum rather than an int.
        QCOMPARE(int(info.weight()), weight);
    }
};

// The project's macro supplies main() and the test environment for this suite.
DUNAP_TEST_MAIN(TestDunapTheme)
#include "tst_dunap_theme.moc"
