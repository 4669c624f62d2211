#include "features/auth/screens/desktop_auth_shell.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include "core/services/desktop_window_service.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/utils/assets.h"

namespace {

QString heroPicturePath() {
    return Assets::path(QStringLiteral("assets/images/login_hero.jpg"));
}

// The picture at `path` covering `pixels`, cropped to it; null when it cannot be read.
QImage heroPicture(const QString& path, QSize pixels, qreal ratio) {
    QImageReader file(path);
    if (!file.canRead() || pixels.isEmpty()) return {};
    // Cover the panel, cropping what does not fit. The decoder scales as it reads (a JPEG
    // at half its size is decoded in a quarter of the time).
    file.setScaledSize(file.size().scaled(pixels, Qt::KeepAspectRatioByExpanding));
    const QImage scaled = file.read();
    if (scaled.isNull()) return {};
    QRect crop(QPoint(), pixels);
    crop.moveCenter(scaled.rect().center());
    QImage picture = scaled.copy(crop);
    picture.setDevicePixelRatio(ratio);
    return picture;
}

}  // namespace

class DesktopAuthShell::HeroArtworkPanel : public QWidget {
  public:
    explicit HeroArtworkPanel(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("hero_artwork_panel"));
        setFixedWidth(kHeroWidth);
        // Mouse presses fall through to the shell, which drags the window.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The sign-in window's first paint needs the picture at the panel's size in the
        // signed-out window (inside the shell's one-pixel border); decoded on a worker while
        // the page is built, it is ready by then. Any other size is decoded when painted.
        const qreal ratio = devicePixelRatioF();
        const QSize expected(kHeroWidth, DesktopWindowService::signedOutSize.height() - 2);
        _preparedRatio = ratio;
        _preparedSize = (QSizeF(expected) * ratio).toSize();
        _prepared = QtConcurrent::run(heroPicture, heroPicturePath(), _preparedSize, ratio);
    }
    void setTexts(const QString& title, const QString& subtitle) {
        _title = title;
        _subtitle = subtitle;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRect r = rect();
        const QImage& picture = pictureFor(r.size());
        if (!picture.isNull()) {
            p.drawImage(QRectF(r), picture);
        } else {
            p.fillRect(r, DunapColors::card());
        }
        QColor shade = DunapColors::scaffold();
        QLinearGradient fade(r.topLeft(), r.bottomLeft());
        shade.setAlphaF(0.15);
        fade.setColorAt(0, shade);
        shade.setAlphaF(0.45);
        fade.setColorAt(0.55, shade);
        shade.setAlphaF(0.92);
        fade.setColorAt(1, shade);
        p.fillRect(r, fade);

        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int side = 24;
        const int textWidth = r.width() - 2 * side;
        QFont subtitleFont = DunapFonts::text(12);
        QFont titleFont = DunapFonts::text(18, QFont::Bold);
        const QFontMetrics sm(subtitleFont);
        const QFontMetrics tm(titleFont);
        const QRect subtitleRect = sm.boundingRect(QRect(0, 0, textWidth, sm.lineSpacing() * 2),
                                                   Qt::TextWordWrap, _subtitle);
        const int subtitleHeight = std::min(subtitleRect.height(), sm.lineSpacing() * 2);
        int y = r.height() - 28 - subtitleHeight;
        // The painter takes the widget's direction, so "left" is the start edge in Persian.
        const Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop;
        p.setFont(subtitleFont);
        p.setPen(DunapColors::textSecondary());
        const QString subtitle =
            sm.elidedText(_subtitle, Qt::ElideRight, textWidth * 2 - sm.averageCharWidth() * 2);
        p.drawText(QRect(side, y, textWidth, subtitleHeight), align | Qt::TextWordWrap, subtitle);
        y -= tm.height() + 6;
        p.setFont(titleFont);
        p.setPen(DunapColors::textPrimary());
        p.drawText(QRect(side, y, textWidth, tm.height()), align, _title);

        // The badge: an accent square with an equaliser and the product name.
        QFont name = DunapFonts::text(13, QFont::ExtraBold);
        name.setLetterSpacing(QFont::AbsoluteSpacing, 2.5);
        const QFontMetrics nm(name);
        const int badgeHeight = 34;
        const int badgeWidth = 8 + 22 + 8 + nm.horizontalAdvance(QStringLiteral("DUNAP")) + 12;
        y -= badgeHeight + 12;
        const int badgeX = rtl ? r.width() - side - badgeWidth : side;
        QPainterPath badge;
        badge.addRoundedRect(QRectF(badgeX, y, badgeWidth, badgeHeight), 12, 12);
        p.fillPath(badge, QColor(0, 0, 0, 110));
        QColor border = DunapColors::accent();
        border.setAlphaF(0.35);
        p.setPen(QPen(border, 1));
        p.drawPath(badge);
        const QRectF square(rtl ? badgeX + badgeWidth - 8 - 22 : badgeX + 8, y + 6, 22, 22);
        QLinearGradient accent(square.topLeft(), square.bottomRight());
        accent.setColorAt(0, DunapColors::accent());
        accent.setColorAt(1, DunapColors::accent().darker(140));
        QPainterPath squarePath;
        squarePath.addRoundedRect(square, 6, 6);
        p.fillPath(squarePath, accent);
        p.setFont(DunapFonts::icons(16));
        p.setPen(DunapColors::onAccent());
        p.drawText(square, Qt::AlignCenter, DunapFonts::glyph(0xE01D));  // equalizer
        p.setFont(name);
        p.setPen(DunapColors::textPrimary());
        const QRectF nameRect(rtl ? badgeX + 12 : square.right() + 8, y,
                              nm.horizontalAdvance(QStringLiteral("DUNAP")) + 4, badgeHeight);
        p.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("DUNAP"));
    }

  private:
    // The picture covering `size`, cropped to it, at the screen's pixel density. Only that
    // is kept (the file's picture is four times as large) and made again when the size
    // changes, so a paint neither scales nor holds the whole file.
    const QImage& pictureFor(QSize size) {
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = (QSizeF(size) * ratio).toSize();
        if (_pictureSize == pixels && qFuzzyCompare(_pictureRatio, ratio)) return _picture;
        _pictureSize = pixels;
        _pictureRatio = ratio;
        if (_prepared.isValid()) {
            QFuture<QImage> prepared = std::exchange(_prepared, {});
            if (_preparedSize == pixels && qFuzzyCompare(_preparedRatio, ratio)) {
                _picture = prepared.result();
                return _picture;
            }
        }
        _picture = heroPicture(heroPicturePath(), pixels, ratio);
        return _picture;
    }

    QFuture<QImage> _prepared;
    QSize _preparedSize;
    qreal _preparedRatio = 0;
    QImage _picture;
    QSize _pictureSize;
    qreal _pictureRatio = 0;
    QString _title;
    QString _subtitle;
};

DesktopAuthShell::DesktopAuthShell(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DesktopAuthShell"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("auth_form_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    _formHost = new QWidget(scroll->viewport());
    _formHost->setObjectName(QStringLiteral("auth_form_area"));
    _formHost->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(_formHost);
    centring->setContentsMargins(32, 24, 32, 24);
    auto* column = new QWidget(_formHost);
    column->setMaximumWidth(kFormMaxWidth);
    column->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    _pageParent = column;
    _formLayout = new QVBoxLayout(column);
    _formLayout->setContentsMargins(0, 0, 0, 0);
    centring->addStretch(1);
    centring->addWidget(column, 100, Qt::AlignVCenter);
    centring->addStretch(1);
    scroll->setWidget(_formHost);
    row->addWidget(scroll, 1);

    _hero = new HeroArtworkPanel(this);
    row->addWidget(_hero);
}

void DesktopAuthShell::setPage(QWidget* page) {
    for (int i = _formLayout->count() - 1; i >= 0; --i) {
        if (QWidget* w = _formLayout->itemAt(i)->widget()) w->hide();
        delete _formLayout->takeAt(i);  // the layout's item only: the page stays
    }
    _formLayout->addWidget(page);
    // A page never shown nor hidden appears with the shell; showing it before the shell is
    // would lay it out and polish it once more for nothing.
    if (page->isHidden()) page->show();
}

void DesktopAuthShell::setHeroTexts(const QString& title, const QString& subtitle) {
    _hero->setTexts(title, subtitle);
}

void DesktopAuthShell::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // The move starts once the pointer travels, so a double click still reaches us.
    _pressPos = event->globalPosition().toPoint();
    event->accept();
}

void DesktopAuthShell::mouseMoveEvent(QMouseEvent* event) {
    if (!_pressPos || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    const QPoint travelled = event->globalPosition().toPoint() - *_pressPos;
    if (travelled.manhattanLength() < QApplication::startDragDistance()) return;
    _pressPos.reset();
    if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
    event->accept();
}

void DesktopAuthShell::mouseReleaseEvent(QMouseEvent* event) {
    _pressPos.reset();
    QWidget::mouseReleaseEvent(event);
}

void DesktopAuthShell::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    QWidget* w = window();
    if (w->isMaximized()) {
        w->showNormal();
    } else {
        w->showMaximized();
    }
    event->accept();
}

void DesktopAuthShell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), DunapColors::surface());
    QColor border = DunapColors::accent();
    border.setAlphaF(0.16);
    p.setPen(QPen(border, 1));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
