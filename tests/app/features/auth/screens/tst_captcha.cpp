/*
 * Tests the captcha pieces: CaptchaSvg turns an SVG into painted characters and a text-free
 * drawing, CaptchaWidget shows a data URL as SVG or raster with a refresh button and a loading
 * spinner, and CaptchaInputField pairs the picture with an answer box. SVG fixtures are written
 * with single quotes and passed through J and svgDataUrl before reaching the code under test. The
 * widget checks call setCaptchaImage first and then read parsedChars, showsBrokenImage or the
 * pixels of a grabbed image.
 */
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>

#include "core/widgets/dunap_spinner.h"
#include "features/auth/screens/captcha_input_field.h"
#include "features/auth/screens/captcha_svg.h"
#include "features/auth/screens/captcha_widget.h"
#include "support/test_environment.h"

namespace {
// Test texts write double quotes as single quotes.
QString J(const char* text) {
    // Every single quote becomes a double quote, so an apostrophe inside a fixture's text would
    // turn into a double quote as well.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// Base64 is taken over the UTF-8 bytes, and the media type is what marks the payload as SVG.
QString svgDataUrl(const QString& svg) {
    return QStringLiteral("data:image/svg+xml;base64,") +
           QString::fromLatin1(svg.toUtf8().toBase64());
}

// Only the lowercase, directly filled text element should come out as a painted character; the
// other two check which forms the parser skips.
const char* kFixture =
    "<svg xmlns='http://www.w3.org/2000/svg' width='160' height='50'>"
    "<rect width='160' height='50' fill='#112233'/>"
    "<text x='80' y='25' font-size='20px' fill='#fff' transform='rotate(-15 80 25)'>A</text>"
    "<TEXT x='10' y='40'>Q</TEXT>"
    "<text x='30' y='30'><tspan>N</tspan></text>"
    "</svg>";
}  // namespace

class TestCaptcha : public QObject {
    Q_OBJECT
  private slots:
    // A short form expands each digit, eight digits are read alpha first, four digits give a
    // colour with zero alpha, and names or "none" fall back to the same default blue.
    void hexColors_data() {
        QTest::addColumn<QString>("fill");
        QTest::addColumn<quint32>("argb");
        QTest::newRow("short") << "#abc" << 0xFFAABBCCu;
        QTest::newRow("six") << "#60a5fa" << 0xFF60A5FAu;
        QTest::newRow("eight, alpha first") << "#12345678" << 0x12345678u;
        QTest::newRow("four digits, alpha 0") << "#abcd" << 0x0000ABCDu;
        QTest::newRow("name") << "red" << 0xFF60A5FAu;
        QTest::newRow("none") << "none" << 0xFF60A5FAu;
    }
    void hexColors() {
        QFETCH(QString, fill);
        QFETCH(quint32, argb);
        QCOMPARE(CaptchaSvg::parseHexColor(fill).rgba(), argb);
    }

    // In the expected string, some characters become ASCII hyphens or a digit, some are dropped,
    // and others pass through unchanged, so seven characters in give six out.
    void sanitizeCharacters() {
        const QString in = QString::fromUtf8("\u2212\uFE63\uFF0D\u200B\u202E\u06F3\u0663x");
        QCOMPARE(CaptchaSvg::sanitize(in), QString::fromUtf8("---3\u0663x"));
    }

    void parsesTextElements() {
        const auto chars = CaptchaSvg::parseText(CaptchaSvg::sanitize(J(kFixture)));
        QCOMPARE(chars.size(), 1);  // capital TEXT and nested elements are not painted
        QCOMPARE(chars[0].text, QString("A"));
        QCOMPARE(chars[0].x, 80.0);
        QCOMPARE(chars[0].y, 25.0);
        QCOMPARE(chars[0].fontSize, 20.0);
        QCOMPARE(chars[0].color.rgba(), 0xFFFFFFFFu);
        QCOMPARE(chars[0].rotation, -15.0);
        // The text-free drawing drops every text element regardless of case, so none are left to
        // paint twice, and it keeps shapes such as the background rect.
        const QString drawing = CaptchaSvg::withoutText(J(kFixture));
        QVERIFY(!drawing.contains("<text", Qt::CaseInsensitive));
        QVERIFY(drawing.contains("<rect"));
    }

    // Parsing runs on raw text here, without sanitize, and blank content still yields a character
    // with empty text.
    void defaultsAndBlankContent() {
        const auto chars = CaptchaSvg::parseText(J("<text dx='5'>  </text><text>\u06F3</text>"));
        QCOMPARE(chars.size(), 2);
        QCOMPARE(chars[0].text, QString());
        QCOMPARE(chars[0].x, 5.0);  // the first x= found, also inside dx
        // With no font-size or fill on the element, the defaults are 25 and the fallback blue.
        QCOMPARE(chars[0].fontSize, 25.0);
        QCOMPARE(chars[0].color.rgba(), 0xFF60A5FAu);
    }

    void detectsSvgOnlyByMediaType() {
        CaptchaWidget widget;
        widget.setCaptchaImage(svgDataUrl(J(kFixture)));
        QVERIFY(!widget.showsBrokenImage());
        QCOMPARE(widget.parsedChars().size(), 1);
        // The same payload without the media type is taken for a raster image and fails.
        widget.setCaptchaImage(QString::fromLatin1(J(kFixture).toUtf8().toBase64()));
        QVERIFY(widget.showsBrokenImage());
        // A correct SVG media type with a payload that isn't valid base64 also ends as a broken
        // image.
        widget.setCaptchaImage(QStringLiteral("data:image/svg+xml;base64,@@@"));
        QVERIFY(widget.showsBrokenImage());
    }

    void rendersRaster() {
        QImage img(20, 10, QImage::Format_RGB32);
        img.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
        CaptchaWidget widget;
        widget.setCaptchaImage(QStringLiteral("data:image/png;base64,") +
                               QString::fromLatin1(png.toBase64()));
        QVERIFY(!widget.showsBrokenImage());
        // A raster image paints no characters of its own, so the parsed list stays empty.
        QVERIFY(widget.parsedChars().isEmpty());
    }

    void rendersTheFixture() {
        CaptchaWidget widget;
        widget.setCaptchaImage(svgDataUrl(J(kFixture)));
        widget.resize(widget.sizeHint());
        const QImage shot = widget.grab().toImage();
        // The screenshot goes to a folder under the working directory, which is created first so
        // that save can succeed.
        QDir().mkpath(QStringLiteral("screenshots"));
        shot.save(QStringLiteral("screenshots/captcha.png"));
        // The background comes from the drawing; the white character is painted by us.
        QCOMPARE(QColor(shot.pixel(20, 10)).name(), QString("#112233"));
        bool white = false;
        // The white "A" sits near (80, 25) and is rotated, so the check scans a box around it for
        // any very light pixel rather than testing one exact point.
        for (int x = 60; x < 90 && !white; ++x)
            for (int y = 5; y < 30 && !white; ++y)
                white = QColor(shot.pixel(x, y)).lightness() > 230;
        QVERIFY(white);
    }

    void refreshDisabledWhileLoading() {
        CaptchaWidget widget;
        QSignalSpy spy(&widget, &CaptchaWidget::refreshRequested);
        // While loading, the refresh button is disabled, so a click can't request a new captcha
        // mid-load.
        widget.setLoading(true);
        QVERIFY(!widget.refreshButton()->isEnabled());
        widget.setLoading(false);
        widget.refreshButton()->click();
        QCOMPARE(spy.size(), 1);
    }

    void layoutFollowsWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("row");
        QTest::newRow("379") << 379 << false;
        // 380 pixels is the smallest width that gives the row layout.
        QTest::newRow("380") << 380 << true;
    }
    void layoutFollowsWidth() {
        QFETCH(int, width);
        QFETCH(bool, row);
        CaptchaInputField field;
        field.setCaptchaImage(svgDataUrl(J(kFixture)));
        field.resize(width, 120);
        field.show();
        // Layout geometry is only applied after show, once pending events have been processed.
        QCoreApplication::processEvents();
        QCOMPARE(field.isRowLayout(), row);
        const QRect picture = field.captchaWidget()->geometry();
        const QRect answer = field.answerField()->geometry();
        if (row) {
            // In the row layout the picture stands to the right of the answer box, and in the
            // column layout it stands above it.
            QVERIFY(picture.left() >= answer.right());
        } else {
            QVERIFY(picture.bottom() < answer.top());
        }
    }

    void typedLettersBecomeCapitals() {
        CaptchaInputField field;
        QTest::keyClicks(field.answerField(), "abc");
        QCOMPARE(field.answer(), QString("ABC"));
        // Capitalising the answer must leave the cursor after the last typed letter, with the box
        // kept left-to-right.
        QCOMPARE(field.answerField()->cursorPosition(), 3);
        QCOMPARE(field.answerField()->layoutDirection(), Qt::LeftToRight);
    }

    void loadingTurnsASpinner() {
        CaptchaWidget widget;
        widget.show();
        // The spinner is found by its object name and stays hidden until loading starts.
        auto* spinner = widget.findChild<DunapSpinner*>("captcha_spinner");
        QVERIFY(spinner && !spinner->isVisible());
        widget.setLoading(true);
        QVERIFY(spinner->isVisible() && spinner->isAnimating());
        widget.setLoading(false);
        QVERIFY(!spinner->isVisible() && !spinner->isAnimating());
    }

    void refreshButtonsTellWhatTheyDo() {
        CaptchaInputField field;
        // One tooltip call on the field reaches both the widget's refresh button and the field's
        // own load button.
        field.setRefreshTooltip("Refresh code");
        QCOMPARE(field.captchaWidget()->refreshButton()->toolTip(), QString("Refresh code"));
        QCOMPARE(field.findChild<QToolButton*>("captcha_load_button")->toolTip(),
                 QString("Refresh code"));
    }

    void withoutImageOnlyARefreshButton() {
        CaptchaInputField field;
        // With no image at all, the picture is hidden and only the load button is shown; it emits
        // the field's own refreshRequested.
        field.setCaptchaImage(std::nullopt);
        field.show();
        QVERIFY(!field.captchaWidget()->isVisible());
        auto* load = field.findChild<QToolButton*>("captcha_load_button");
        QVERIFY(load && load->isVisible());
        QSignalSpy spy(&field, &CaptchaInputField::refreshRequested);
        load->click();
        QCOMPARE(spy.size(), 1);
    }
};

DUNAP_TEST_MAIN(TestCaptcha)
#include "tst_captcha.moc"
