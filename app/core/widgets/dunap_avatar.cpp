/*
 * Shows a person's avatar: a picture fetched through the injected resolver and fetcher, or a
 * gradient with the name's initial, plus an optional presence dot and a speaking ring. Setting a
 * file id runs _resolveUrl, which either takes a direct storage address as it is or asks the
 * resolver; _loadPicture then fetches the image. A generation counter, raised at each resolve,
 * drops answers that arrive after a newer source was set, and a failed fetch triggers one forced
 * resolve per source. Two animations drive the ring: _pulseController swings _pulse back and forth
 * while the person speaks, and _ringFade eases _ringPresence. Both feed _updateRing, which adjusts
 * a drop-shadow glow and repaints.
 */
#include "core/widgets/dunap_avatar.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/utils/async.h"
#include "core/widgets/avatar_picture_cache.h"
#include "core/widgets/avatar_rules.h"

namespace {
constexpr int pulseMs = 900;
constexpr int ringEaseMs = 220;

bool isBlank(const std::optional<QString>& text) {
    // An absent id and an all-whitespace id both mean no picture.
    return !text || text->trimmed().isEmpty();
}
}  // namespace

DunapAvatar::DunapAvatar(QWidget* parent, ImageServices services)
    : QWidget(parent), _services(services) {
    setObjectName(QStringLiteral("dunap_avatar"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // sizeHint depends on _radius, so the size is fixed here and again in setRadius.
    setFixedSize(sizeHint());
    _initPulse();
    // A fresh avatar resolves at once, so without a file id it clears to the initial.
    startDetached(_resolveUrl());
}

DunapAvatar::~DunapAvatar() = default;

QSize DunapAvatar::sizeHint() const {
    const int side = qCeil(AvatarRules::outerSize(_radius));
    return QSize(side, side);
}

bool DunapAvatar::isPulsing() const {
    return _pulseController->state() == QAbstractAnimation::Running;
}

void DunapAvatar::setAvatarFileId(const std::optional<QString>& avatarFileId) {
    // Equal ids return early, so repeated refreshes neither fetch again nor reset the retry; a new
    // id clears _hasRetried, which gives it a retry of its own.
    if (avatarFileId == _avatarFileId) return;
    _avatarFileId = avatarFileId;
    _hasRetried = false;
    startDetached(_resolveUrl());
}

void DunapAvatar::setUsername(const QString& username) {
    // Screens set every field again at each refresh; only a change repaints.
    if (username == _username) return;
    _username = username;
    update();
}

void DunapAvatar::setRadius(qreal radius) {
    if (radius == _radius) return;
    _radius = radius;
    setFixedSize(sizeHint());
    update();
}

void DunapAvatar::setStatus(const std::optional<QString>& status) {
    if (status == _status) return;
    _status = status;
    update();
}

void DunapAvatar::setSpeaking(bool isSpeaking) {
    if (_isSpeaking == isSpeaking) return;
    _isSpeaking = isSpeaking;
    if (isSpeaking) {
        _pulseController->setDirection(QAbstractAnimation::Forward);
        _pulseController->start();
    } else {
        _pulseController->stop();
        // The pulse goes back to its lowest value, so the next speaking turn starts from the dim
        // end.
        _pulse = 0.35;
    }
    _ringFade->stop();
    // The fade starts from the current presence, so toggling midway reverses smoothly instead of
    // jumping to 0 or 1.
    _ringFade->setStartValue(_ringPresence);
    _ringFade->setEndValue(isSpeaking ? 1.0 : 0.0);
    _ringFade->start();
    // Called directly, so the reset of _pulse repaints even when no animation emits a value.
    _updateRing();
}

void DunapAvatar::_initPulse() {
    // 0.35 to 1.0 and back; a full swell and fade takes 1.8 s.
    _pulseController = new QVariantAnimation(this);
    _pulseController->setDuration(pulseMs);
    _pulseController->setStartValue(0.35);
    _pulseController->setEndValue(1.0);
    _pulseController->setEasingCurve(QEasingCurve::InOutCubic);
    connect(_pulseController, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _pulse = v.toReal();
        _updateRing();
    });
    // Each run ends by flipping the direction and restarting, a ping-pong between 0.35 and 1.0
    // that lasts while _isSpeaking holds; after setSpeaking(false) this returns without
    // restarting.
    connect(_pulseController, &QAbstractAnimation::finished, this, [this] {
        if (!_isSpeaking) return;
        _pulseController->setDirection(_pulseController->direction() == QAbstractAnimation::Forward
                                           ? QAbstractAnimation::Backward
                                           : QAbstractAnimation::Forward);
        _pulseController->start();
    });
    _ringFade = new QVariantAnimation(this);
    _ringFade->setDuration(ringEaseMs);
    _ringFade->setEasingCurve(QEasingCurve::InOutCubic);
    connect(_ringFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _ringPresence = v.toReal();
        _updateRing();
    });
}

void DunapAvatar::_updateRing() {
    // The glow is a shadow, drawn by an effect since a widget cannot paint outside itself.
    if (_ringPresence > 0) {
        // The effect is made on first need and reused while the ring shows.
        if (!_glow) {
            _glow = new QGraphicsDropShadowEffect(this);
            _glow->setOffset(0, 0);
            setGraphicsEffect(_glow);
        }
        QColor glow = DunapColors::success();
        // The alpha is the pulse's opacity scaled by presence, so the glow fades in and out with
        // the ring.
        glow.setAlphaF(AvatarRules::glowOpacity(_pulse) * _ringPresence);
        _glow->setColor(glow);
        _glow->setBlurRadius(AvatarRules::glowBlur(_pulse) * 2);
    } else if (_glow) {
        setGraphicsEffect(nullptr);  // deletes the effect
        // The pointer is cleared, so the ring's next appearance builds a new effect.
        _glow = nullptr;
    }
    update();
}

QCoro::Task<void> DunapAvatar::_resolveUrl(bool forceRefresh) {
    // Each resolve claims a new generation, which every check after an await compares against.
    const quint64 generation = ++_generation;
    const std::optional<QString> source = _avatarFileId;
    if (isBlank(source)) {
        _resolvedUrl.reset();
        _cacheKey.reset();
        _picture = QImage();
        _shown = QImage();
        update();
        co_return;
    }
    // A direct storage address is used trimmed, with no resolver lookup and no cache key.
    if (ImageRules::isDirectStorageAddress(*source)) {
        _resolvedUrl = source->trimmed();
        _cacheKey.reset();
        co_await _loadPicture();
        co_return;
    }
    if (!_services.resolver) co_return;
    // forceRefresh, set only by _retryOnError, makes the resolver invalidate this source before
    // the lookup.
    if (forceRefresh) _services.resolver->invalidate(*source);
    // The QPointer turns null if the avatar is destroyed during the await, so no member is touched
    // afterwards.
    QPointer<DunapAvatar> self(this);
    FileUrlResolver* resolver = _services.resolver;
    const std::optional<QString> key = resolver->extractFileId(*source);
    std::optional<QString> url = co_await resolver->resolveUrl(*source);
    // Still placed, and still the source this answer is for.
    if (!self || generation != _generation) co_return;
    _cacheKey = key;
    _resolvedUrl = url;
    co_await _loadPicture();
}

QCoro::Task<void> DunapAvatar::_loadPicture() {
    // Reads the generation without raising it, so a later _resolveUrl makes this fetch's result
    // stale.
    const quint64 generation = _generation;
    if (!_resolvedUrl || _resolvedUrl->isEmpty() || !_services.fetcher) {
        _picture = QImage();
        _shown = QImage();
        update();
        co_return;
    }
    QPointer<DunapAvatar> self(this);
    std::optional<QImage> image = co_await _services.fetcher->fetch(*_resolvedUrl, _cacheKey);
    if (!self || generation != _generation) co_return;
    if (!image || image->isNull()) {
        // The initial shows while the address is looked up once more.
        _picture = QImage();
        _shown = QImage();
        update();
        _retryOnError();
        co_return;
    }
    // _shown is cleared so that the next paint scales the new picture.
    _picture = *image;
    _shown = QImage();
    update();
}

void DunapAvatar::_retryOnError() {
    // One retry per source: a second failure leaves the initial showing.
    if (_hasRetried) return;
    _hasRetried = true;
    // Deferred to the next event-loop turn with this as context, so the retry does not start
    // inside the coroutine that failed and is dropped if the avatar is destroyed first.
    QTimer::singleShot(0, this, [this] { startDetached(_resolveUrl(true)); });
}

void DunapAvatar::_buildFallback(QPainter& p, const QRectF& box) const {
    // The gradient is picked by gradientIndex from the username alone and runs diagonally across
    // the circle.
    const auto [from, to] = AvatarRules::gradient(AvatarRules::gradientIndex(_username));
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, from);
    fill.setColorAt(1, to);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(box);
    QFont font = DunapFonts::text(AvatarRules::initialFontSize(_radius), QFont::Bold);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, AvatarRules::initial(_username));
}

void DunapAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal inset = AvatarRules::ringInset;
    // The picture box sits ringInset in from the widget's edges, leaving room for the ring around
    // it.
    const QRectF box(inset, inset, 2 * _radius, 2 * _radius);

    if (_picture.isNull()) {
        _buildFallback(p, box);
    } else {
        // Cover: fill the circle, cropping the longer side; scaled once, not at every paint.
        QPainterPath circle;
        circle.addEllipse(box);
        p.save();
        p.setClipPath(circle);
        const qreal dpr = devicePixelRatioF();
        const QSize pixels(qCeil(box.width() * dpr), qCeil(box.height() * dpr));
        // Rescaled only when the device-pixel size changes: radius 20 at a ratio of 1.5 needs 60
        // by 60 pixels.
        if (_shown.size() != pixels) _shown = AvatarPictureCache::covering(_picture, pixels);
        p.drawImage(box, _shown);
        p.restore();
    }

    if (_ringPresence > 0) {
        QColor ring = DunapColors::success();
        ring.setAlphaF(AvatarRules::ringOpacity(_pulse) * _ringPresence);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        // Inset by 1 so the 2-pixel pen stays inside the widget.
        const QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.drawEllipse(outer);
    }

    if (_status) {
        const qreal d = AvatarRules::dotDiameter(_radius);
        const qreal border = AvatarRules::dotBorder(_radius);
        // A surface-coloured disc drawn first, then the status colour inset by `border`, leaves a
        // rim that sets the dot off from the picture.
        const QRectF dot(width() - d, height() - d, d, d);
        p.setPen(Qt::NoPen);
        p.setBrush(DunapColors::surface());
        p.drawEllipse(dot);
        p.setBrush(DunapColors::getStatusColor(*_status));
        p.drawEllipse(dot.adjusted(border, border, -border, -border));
    }
}
