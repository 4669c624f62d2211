/*
 * Turns a captcha image string into a picture and paints it in a fixed box. setCaptchaImage stores
 * the string and calls _buildContent, which decodes its base64 payload and leaves exactly one of
 * three states: a raster image, an SVG renderer plus the parsed characters, or the broken flag.
 * The nested Picture reads those owner fields on every paint and draws a rounded frame, then the
 * broken glyph, the SVG with its characters on top, or the fitted raster. While loading it draws
 * only the frame under the spinner. A click on refresh is only passed on as refreshRequested.
 */
#include "features/auth/screens/captcha_widget.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QStringDecoder>
#include <QSvgRenderer>
#include <QToolButton>
#include <cmath>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/utils/svg_sanitizer.h"
#include "core/widgets/dunap_spinner.h"

namespace {
// Fixed size of the picture box in pixels, also used to centre the spinner.
constexpr int kBoxWidth = 140;
constexpr int kBoxHeight = 48;
// Coordinate space of the parsed character positions and font sizes, scaled to the drawn area in
// paintChars.
constexpr double kReferenceWidth = 160;
constexpr double kReferenceHeight = 50;
}  // namespace

class CaptchaWidget::Picture : public QWidget {
  public:
    explicit Picture(CaptchaWidget* owner) : QWidget(owner), _owner(owner) {
        setObjectName(QStringLiteral("captcha_picture"));
        setFixedSize(kBoxWidth, kBoxHeight);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1-pixel hairline on pixel centres. The frame is drawn
        // before the clip is set, so it is not clipped.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath clip;
        clip.addRoundedRect(box, 8, 8);
        p.fillPath(clip, DunapColors::raised());
        p.setPen(QPen(DunapColors::hairline(), 1));
        p.drawPath(clip);
        // One more pixel keeps content inside the hairline, so the 140 x 48 widget gets a 137 x 45
        // area.
        const QRectF area = box.adjusted(1, 1, -1, -1);
        p.setClipPath(clip);
        if (_owner->_loading) {
            // The spinner child turns on top.
        } else if (_owner->_broken) {
            p.setFont(DunapFonts::icons(24));
            p.setPen(DunapColors::textMuted());
            p.drawText(area, Qt::AlignCenter, DunapFonts::glyph(DunapFonts::Icon::brokenImage));
        } else if (_owner->_svg) {
            // The drawing and the characters are mapped onto the same area, so the characters keep
            // their place on it.
            _owner->_svg->render(&p, area);
            paintChars(p, area);
        } else if (!_owner->_raster.isNull()) {
            // Keeps the raster's aspect ratio inside the area and centres it; the rest of the box
            // shows the frame's fill.
            const QSize fitted =
                _owner->_raster.size().scaled(area.size().toSize(), Qt::KeepAspectRatio);
            QRectF target(QPointF(), fitted);
            target.moveCenter(area.center());
            p.drawImage(target, _owner->_raster);
        }
    }

  private:
    void paintChars(QPainter& p, const QRectF& area) {
        const double w = area.width();
        const double h = area.height();
        for (const auto& c : _owner->_chars) {
            if (c.text.isEmpty()) continue;
            QFont font(QStringLiteral("monospace"));
            font.setStyleHint(QFont::Monospace);
            font.setBold(true);
            font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
            // Scaled by area height over 50: fontSize 25 in a 45-high area gives 22.5, rounded to
            // 23. The floor of 1 keeps a tiny size from becoming zero.
            font.setPixelSize(std::max(1, int(std::lround(c.fontSize * h / kReferenceHeight))));
            const QFontMetricsF metrics(font);
            // Each character's translation and rotation are undone by restore, so they do not add
            // up across characters.
            p.save();
            p.setFont(font);
            p.setPen(c.color);
            // Example: x = 80 in a 137-wide area lands 68.5 pixels from the left. Rotating after
            // translating turns the character about this anchor.
            p.translate(area.left() + c.x * w / kReferenceWidth,
                        area.top() + c.y * h / kReferenceHeight);
            if (c.rotation != 0) p.rotate(c.rotation);
            p.setLayoutDirection(Qt::LeftToRight);
            // Top-left at -0.82 of the line height puts the baseline about on the anchor.
            p.drawText(QPointF(0, -0.82 * metrics.height() + metrics.ascent()), c.text);
            p.restore();
        }
    }

    CaptchaWidget* _owner;
};

CaptchaWidget::CaptchaWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CaptchaWidget"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    _picture = new Picture(this);
    _spinner = new DunapSpinner(20, 2.5, _picture);
    _spinner->setObjectName(QStringLiteral("captcha_spinner"));
    _spinner->setColor(DunapColors::accent());
    // Centres the 20-pixel spinner: (140 - 20) / 2 = 60 and (48 - 20) / 2 = 14.
    _spinner->move((kBoxWidth - 20) / 2, (kBoxHeight - 20) / 2);
    _spinner->hide();
    _refresh = new QToolButton(this);
    _refresh->setObjectName(QStringLiteral("captcha_refresh_button"));
    _refresh->setAutoRaise(true);
    _refresh->setFont(DunapFonts::icons(20));
    _refresh->setText(DunapFonts::glyph(0xE5D5));  // refresh
    connect(_refresh, &QToolButton::clicked, this, &CaptchaWidget::refreshRequested);
    row->addWidget(_picture);
    row->addWidget(_refresh);
}

CaptchaWidget::~CaptchaWidget() = default;

void CaptchaWidget::setCaptchaImage(const QString& captchaImage) {
    // The same string is rebuilt only while nothing has been built from it yet.
    if (captchaImage == _image && (_svg || !_raster.isNull() || _broken)) return;
    _image = captchaImage;
    _buildContent();
    _picture->update();
}

void CaptchaWidget::setLoading(bool loading) {
    _loading = loading;
    _spinner->setVisible(loading);
    _refresh->setEnabled(!loading);
    _picture->update();
}

void CaptchaWidget::_buildContent() {
    // Everything is cleared first, so a failure below never leaves the previous picture or
    // characters behind.
    _svg.reset();
    _raster = QImage();
    _chars.clear();
    _broken = false;
    QByteArray bytes;
    if (!CaptchaSvg::decodePayload(_image, bytes)) {
        _broken = true;
        return;
    }
    if (!CaptchaSvg::isSvg(_image)) {
        // Raster formats only: the image plugins would also render SVG, unsanitised.
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer);
        const QByteArray format = reader.format().toLower();
        if (!format.startsWith("svg")) _raster = reader.read();
        // Any unreadable raster ends up broken here, as does an SVG payload that isSvg did not
        // recognise.
        _broken = _raster.isNull();
        return;
    }
    // Invalid UTF-8 marks the image broken instead of rendering replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        _broken = true;
        return;
    }
    // Characters are read from the cleaned text, and the renderer gets the same text without them,
    // so the text is not drawn twice.
    const QString sanitized = sanitizeUntrustedSvg(CaptchaSvg::sanitize(text));
    _chars = CaptchaSvg::parseText(sanitized);
    _svg = std::make_unique<QSvgRenderer>(CaptchaSvg::withoutText(sanitized).toUtf8());
    if (!_svg->isValid()) {
        // The characters go with the drawing, so a broken image shows only the broken glyph.
        _svg.reset();
        _chars.clear();
        _broken = true;
    }
}
