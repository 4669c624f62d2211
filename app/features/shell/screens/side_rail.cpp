/*
 * Builds the shell's narrow column: a direct messages entry, a scrolling column with one entry per
 * server, and buttons that create a server or open invitations. SideRail turns the providers'
 * state into a RailItem::Spec for each entry in refresh. A coalesced request runs refresh when
 * servers, direct messages or the language change, and the server items are made anew only when
 * the list of ids changes. Each RailItem animates its corner radius and side pill from its spec
 * and hover, paints its square, and shows an image, an icon or an initial, while a RailOverlay
 * child paints the badge or muted mark above it. Taps reach the spec's handlers through a press
 * gesture.
 */
#include "features/shell/screens/side_rail.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/utils/async.h"
#include "core/utils/ids.h"
#include "core/utils/outside_text.h"
#include "core/widgets/dunap_image.h"
#include "core/widgets/dunap_plain_text.h"
#include "core/widgets/dunap_press_gesture.h"
#include "features/direct_messages/state/direct_message_provider.h"
#include "features/server/screens/create_server_dialog.h"
#include "features/server/screens/server_context_menu.h"
#include "features/server/screens/server_invitations_dialog.h"
#include "features/server/state/server_provider.h"
#include "features/shell/screens/shell_icons.h"
#include "features/shell/screens/shell_paint.h"

namespace {
// Used by the direct messages entry and the invitations button, and by any entry whose spec sets
// no accent.
const QColor kDefaultAccent(0x66, 0xE3, 0xCD);
const QColor kIdleBackground(0x14, 0x1D, 0x2C);
constexpr int kToolTipDelayMs = 300;

// The initial letter on its gradient, clipped to the entry's current corner radius.
class InitialFallback : public QWidget {
  public:
    // The radius is read through a function at each paint, so the fallback follows the entry's
    // corner animation rather than the radius it had when made.
    InitialFallback(const QString& name, std::function<qreal()> radius, QWidget* parent)
        : QWidget(parent), _name(name), _radius(std::move(radius)) {
        // Presses pass through to the RailItem, whose gesture handles them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Same gradient and letter as RailItem::paintEvent uses with no image, so placeholder,
        // error view and a bare entry match.
        const auto [from, to] = SideRail::gradient(SideRail::gradientIndex(_name));
        QLinearGradient fill(rect().topLeft(), rect().bottomRight());
        fill.setColorAt(0, from);
        fill.setColorAt(1, to);
        QPainterPath clip;
        const qreal r = _radius();
        clip.addRoundedRect(QRectF(rect()), r, r);
        p.fillPath(clip, fill);
        p.setPen(Qt::white);
        p.setFont(DunapFonts::text(16, QFont::Bold));
        p.drawText(rect(), Qt::AlignCenter, SideRail::initialLetter(_name));
    }

  private:
    QString _name;
    std::function<qreal()> _radius;
};

// The badge or the muted mark, drawn above the picture and reaching outside the square.
class RailOverlay : public QWidget {
  public:
    // Covers the whole item (set in resizeEvent), which lets it paint outside the square.
    explicit RailOverlay(RailItem* item) : QWidget(item), _item(item) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const RailItem::Spec& spec = _item->spec();
        // refresh sets a muted server's badge to 0, so for those entries the mute mark below is
        // what shows.
        if (spec.badgeCount <= 0 && !spec.isMuted) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const qreal squareLeft = (width() - RailItem::side) / 2.0;
        const qreal squareRight = squareLeft + RailItem::side;
        // The item is side + 2 tall, so the badge and mark rest on the item's bottom edge.
        const qreal bottom = RailItem::side + 2;  // two below the square's bottom edge
        if (spec.badgeCount > 0) {
            const QString text = SideRail::badgeText(spec.badgeCount);
            const QFont font = DunapFonts::text(10, QFont::Bold);
            const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text);
            const qreal h = 18;
            // At least a circle 18 across; longer text such as "99+" widens it into a pill, 5
            // pixels of padding each side.
            const qreal w = std::max(h, textWidth + 10);
            // Four in from the end edge of the entry.
            const qreal x = rtl ? squareLeft + 4 : squareRight - 4 - w;
            const QRectF box(x, bottom - h, w, h);
            // The surface-coloured 2-pixel ring separates the badge from the picture under it.
            p.setPen(QPen(DunapColors::surface(), 2));
            p.setBrush(DunapColors::error());
            p.drawRoundedRect(box, h / 2, h / 2);
            p.setPen(Qt::white);
            p.setFont(font);
            p.drawText(box, Qt::AlignCenter, text);
        } else {
            const qreal d = 18;
            // The mark overhangs the square's end edge by 2 pixels, on the left in right-to-left
            // layouts.
            const qreal x = rtl ? squareLeft - 2 : squareRight - d + 2;
            const QRectF box(x, bottom - d, d, d);
            p.setPen(QPen(DunapColors::surface(), 2));
            p.setBrush(DunapColors::raised());
            p.drawEllipse(box);
            p.setPen(DunapColors::textMuted());
            p.setFont(DunapFonts::icons(11));
            p.drawText(box, Qt::AlignCenter, DunapFonts::glyph(ShellIcons::notificationsOff));
        }
    }

  private:
    RailItem* _item;
};
}  // namespace

// --- SideRail ---------------------------------------------------------------------------

SideRail::SideRail(AppScope& scope, AppViewKind viewKind,
                   std::function<void(AppViewKind)> onViewChanged, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _viewKind(viewKind),
      _onViewChanged(std::move(onViewChanged)),
      _refresh(this, [this] { refresh(); }) {
    setObjectName(QStringLiteral("side_rail"));
    setFixedWidth(railWidth);
    setAttribute(Qt::WA_StyledBackground);
    // The selector matches the object name set above, so child widgets keep their own backgrounds.
    setStyleSheet(QStringLiteral("#side_rail { background: #0C121E; }"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 14);
    column->setSpacing(0);

    _dmItem = new RailItem(this);
    _dmItem->setObjectName(QStringLiteral("rail_direct_messages"));
    column->addWidget(_dmItem);
    column->addSpacing(8);
    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("rail_divider"));
    divider->setFixedSize(32, 2);
    divider->setStyleSheet(
        QStringLiteral("background: rgba(255,255,255,0.12); border-radius: 1px;"));
    column->addWidget(divider, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    // No scroll bars are shown; the rail is too narrow for them.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("rail_servers_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The server column takes the scroll area's width and centres its items in it.
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    _serverColumn = new QWidget(scroll);
    _serverColumn->setObjectName(QStringLiteral("rail_servers"));
    _serverLayout = new QVBoxLayout(_serverColumn);
    _serverLayout->setContentsMargins(0, 0, 0, 0);
    _serverLayout->setSpacing(8);
    // The trailing stretch keeps the servers packed at the top; refresh inserts items before it by
    // index.
    _serverLayout->addStretch(1);
    scroll->setWidget(_serverColumn);
    column->addWidget(scroll, 1);

    column->addSpacing(8);
    AppLocalizations& l10n = _scope.appLocalizations();
    auto* create = new RailActionButton(l10n.t(QStringLiteral("server.createTitle")),
                                        ShellIcons::add, QColor(0x22, 0xC5, 0x5E), this);
    create->setObjectName(QStringLiteral("rail_create_server"));
    connect(create, &QAbstractButton::clicked, this,
            [this] { CreateServerDialog::open(_scope, window()); });
    column->addWidget(create, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    auto* invites = new RailActionButton(l10n.t(QStringLiteral("invites.title")), ShellIcons::mail,
                                         kDefaultAccent, this);
    invites->setObjectName(QStringLiteral("rail_invitations"));
    connect(invites, &QAbstractButton::clicked, this,
            [this] { ServerInvitationsDialog::open(_scope, window()); });
    column->addWidget(invites, 0, Qt::AlignHCenter);

    // Each change only requests a refresh, so several changes in one pass rebuild the rail once.
    connect(&_scope.serverProvider(), &ServerProvider::changed, this,
            [this] { _refresh.request(); });
    connect(&_scope.directMessageProvider(), &DirectMessageProvider::changed, this,
            [this] { _refresh.request(); });
    // The buttons keep their own tooltip text, so it is reset here; the entries get new labels
    // through refresh.
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this, [this, create, invites] {
        create->setToolTip(_scope.appLocalizations().t(QStringLiteral("server.createTitle")));
        invites->setToolTip(_scope.appLocalizations().t(QStringLiteral("invites.title")));
        _refresh.request();
    });
    // Run directly so every entry has a spec before the rail is first shown.
    refresh();
}

void SideRail::setViewKind(AppViewKind viewKind) {
    if (_viewKind == viewKind) return;
    _viewKind = viewKind;
    // Called from an item's own tap: a refresh now would replace the handler that is running.
    _refresh.request();
}

void SideRail::refresh() {
    ServerProvider& servers = _scope.serverProvider();
    DirectMessageProvider& dms = _scope.directMessageProvider();
    AppLocalizations& l10n = _scope.appLocalizations();

    RailItem::Spec dm;
    dm.isSelected = _viewKind == AppViewKind::directMessages;
    dm.label = l10n.t(QStringLiteral("shell.directMessages"));
    dm.icon = ShellIcons::chatBubble;
    dm.accentColor = kDefaultAccent;
    // Summed over the listed conversations only; unread counts for other ids are ignored.
    dm.badgeCount = directMessageTotal(dms.conversations(), dms.unreadCounts());
    dm.onTap = [this] {
        if (_onViewChanged) _onViewChanged(AppViewKind::directMessages);
    };
    _dmItem->setSpec(std::move(dm));

    const QList<ServerSummaryDto>& list = servers.servers();
    QStringList ids;
    ids.reserve(list.size());
    for (const ServerSummaryDto& s : list) ids << s.id;
    // Items survive when only counts, names or mute state change, so their animations and images
    // are kept.
    if (ids != _serverIds) {
        // An item may be the one whose press is being handled.
        for (RailItem* item : std::as_const(_serverItems)) {
            // Hidden and out of the layout at once; deleted only once control returns to the event
            // loop.
            _serverLayout->removeWidget(item);
            item->hide();
            item->deleteLater();
        }
        _serverItems.clear();
        for (int i = 0; i < list.size(); ++i) {
            auto* item = new RailItem(_serverColumn);
            item->setObjectName(QStringLiteral("rail_server_") + list[i].id);
            // Inserting at i keeps the provider's order and leaves the stretch last.
            _serverLayout->insertWidget(i, item);
            _serverItems << item;
        }
        _serverIds = ids;
    }
    const ServerDetailPtr& current = servers.currentServer();
    for (int i = 0; i < list.size(); ++i) {
        const ServerSummaryDto& s = list[i];
        const bool muted = servers.isServerMuted(s.id);
        RailItem::Spec spec;
        // Selected only in the community view, and only for the server that is current.
        spec.isSelected =
            _viewKind == AppViewKind::community && current && ids::exact(current->server.id, s.id);
        spec.isMuted = muted;
        // The muted suffix reaches the tooltip and the accessible name, both taken from the label.
        spec.label = muted ? s.name + QStringLiteral(" (") +
                                 l10n.t(QStringLiteral("server.menu.serverMuted")) +
                                 QStringLiteral(")")
                           : s.name;
        spec.imageUrl = s.iconUrl;
        spec.name = s.name;
        // A muted server shows no count, which makes the overlay draw the mute mark instead.
        spec.badgeCount = muted ? 0 : servers.getServerUnreadCount(s.id);
        // A copy, so the tap handler keeps the id after s goes out of scope.
        const QString id = s.id;
        spec.onTap = [this, id] {
            if (_onViewChanged) _onViewChanged(AppViewKind::community);
            // The view switches first, then the server is selected without waiting for the result.
            startDetached(_scope.serverProvider().selectServer(id));
        };
        // The menu gets the full detail only when this server is the current one, else null
        // (menuDetailFor).
        auto openMenu = [this, s](QPoint at) {
            ServerDetailPtr detail = menuDetailFor(_scope.serverProvider().currentServer(), s.id);
            // The menu's callback may run after the rail is gone; the guarded pointer is checked
            // before use.
            QPointer<SideRail> self(this);
            ServerContextMenu::show(
                _scope, this, at,
                [self] {
                    if (self && self->_onViewChanged) self->_onViewChanged(AppViewKind::community);
                },
                s, detail);
        };
        // A right click and a long press open the same menu.
        spec.onSecondaryTap = openMenu;
        spec.onLongPress = openMenu;
        _serverItems[i]->setSpec(std::move(spec));
    }
}

QString SideRail::badgeText(int count) {
    // 99 shows as "99", 100 and above as "99+".
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

QString SideRail::initialLetter(const QString& name) {
    return OutsideText::initial(name, QStringLiteral("S"));
}

int SideRail::gradientIndex(const QString& name) {
    // Summing the UTF-16 units gives each name a fixed gradient: "ab" is 97 + 98 = 195, and 195 %
    // 6 is 3.
    uint sum = 0;
    for (QChar c : name) sum += c.unicode();
    return int(sum % 6);
}

std::pair<QColor, QColor> SideRail::gradient(int index) {
    static const std::pair<QColor, QColor> rows[6] = {
        {QColor(0x4F, 0x46, 0xE5), QColor(0x3B, 0x82, 0xF6)},
        {QColor(0x0D, 0x94, 0x88), QColor(0x14, 0xB8, 0xA6)},
        {QColor(0x7C, 0x3A, 0xED), QColor(0x93, 0x33, 0xEA)},
        {QColor(0xE1, 0x1D, 0x48), QColor(0xF4, 0x3F, 0x5E)},
        {QColor(0xD9, 0x77, 0x06), QColor(0xF5, 0x9E, 0x0B)},
        {QColor(0x05, 0x96, 0x69), QColor(0x10, 0xB9, 0x81)},
    };
    // Wraps any index into 0..5, negatives too: -1 gives ((-1 % 6) + 6) % 6 = 5.
    return rows[((index % 6) + 6) % 6];
}

ServerDetailPtr SideRail::menuDetailFor(const ServerDetailPtr& current, const QString& serverId) {
    return current && ids::exact(current->server.id, serverId) ? current : nullptr;
}

int SideRail::directMessageTotal(const QList<DirectConversationSummaryDto>& conversations,
                                 const QHash<QString, int>& unreadCounts) {
    int total = 0;
    // Counts are keyed by normalised id; a conversation with no entry adds 0.
    for (const DirectConversationSummaryDto& c : conversations)
        total += unreadCounts.value(ids::normalize(c.id), 0);
    return total;
}

// --- RailItem ---------------------------------------------------------------------------

RailItem::RailItem(QWidget* parent)
    : QWidget(parent),
      _radiusAnimation(new QVariantAnimation(this)),
      _pillAnimation(new QVariantAnimation(this)),
      _overlay(new RailOverlay(this)),
      _gesture(new DunapPressGesture(this)),
      _toolTipDelay(new QTimer(this)) {
    setCursor(Qt::PointingHandCursor);
    // Two pixels taller than the square, which leaves room for the badge's lower ring.
    setFixedSize(SideRail::railWidth, side + 2);
    _radiusAnimation->setDuration(200);
    _radiusAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_radiusAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _radius = v.toReal();
        // The picture's corners follow the square's as they animate.
        if (_image) _image->setBorderRadius(_radius);
        update();
    });
    _pillAnimation->setDuration(180);
    _pillAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_pillAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _pill = v.toReal();
        update();
    });
    // Copies: a handler may lead to a new spec for this item while it runs.
    _gesture->onTap = [this] {
        if (const auto handler = _spec.onTap) handler();
    };
    _gesture->onSecondaryTap = [this](QPoint position) {
        if (const auto handler = _spec.onSecondaryTap) handler(position);
    };
    // Restarted on each enter and stopped on leave, so the label shows only after a steady hover.
    _toolTipDelay->setSingleShot(true);
    _toolTipDelay->setInterval(kToolTipDelayMs);
    connect(_toolTipDelay, &QTimer::timeout, this, [this] {
        // Checked again when the delay ends, in case the pointer left or the label was cleared
        // meanwhile.
        if (!_hovering || _spec.label.isEmpty()) return;
        const QRectF sq = _square();
        // Centred on the square and 28 pixels above its top.
        QToolTip::showText(mapToGlobal(QPoint(int(sq.center().x()), int(sq.top()) - 28)),
                           DunapPlainText::toolTip(_spec.label), this);
    });
}

void RailItem::setSpec(Spec spec) {
    // Also true when there is no image and the new spec has no icon, so such an item tries to make
    // its image again on every spec.
    const bool imageChanged = spec.icon != _spec.icon || spec.imageUrl != _spec.imageUrl ||
                              spec.name != _spec.name || (!_image && !spec.icon);
    _spec = std::move(spec);
    // An item with no long press taps however long it is held.
    _gesture->onLongPress = nullptr;
    if (_spec.onLongPress) {
        _gesture->onLongPress = [this](QPoint position) {
            // Reads _spec at call time, so a long press runs the handler of the spec current then.
            if (const auto handler = _spec.onLongPress) handler(position);
        };
    }
    setToolTip(QString());  // shown by the item itself after its own delay
    setAccessibleName(_spec.label);
    if (imageChanged) {
        // The old image goes even when the new spec has none; paintEvent then draws the icon or
        // the initial.
        delete _image;
        _image = nullptr;
        // A picture is made only for a spec without an icon and with a non-empty URL.
        if (!_spec.icon && _spec.imageUrl && !_spec.imageUrl->isEmpty()) {
            _image = new DunapImage(this);
            _image->setObjectName(QStringLiteral("rail_item_image"));
            _image->setAttribute(Qt::WA_TransparentForMouseEvents);
            _image->setBoxSize(side, side);
            _image->setBorderRadius(_radius);
            const QString name = _spec.name.value_or(QString());
            auto radius = [this] {
                return _radius;
            };
            _image->setPlaceholder(new InitialFallback(name, radius, nullptr));
            _image->setErrorView(new InitialFallback(name, radius, nullptr));
            _image->setSource(*_spec.imageUrl);
            _image->show();
            // Placed now, since no resize may follow to place it.
            _placeImage();
        }
        // The new image would otherwise cover the badge.
        _overlay->raise();
    }
    _animate();
    _overlay->update();
    update();
}

void RailItem::_animate() {
    // Targets: selected 14 radius and a 38 pill, hovered 16 and 14, idle 24 and 0.
    const qreal radius = _spec.isSelected ? 14 : _hovering ? 16 : 24;
    const qreal pill = _spec.isSelected ? 38 : _hovering ? 14 : 0;
    // Restarted only when the target moves, or when no target was ever set, so repeated specs
    // don't restart a running change; it starts from the current value, with no jump.
    if (_radiusAnimation->endValue().toReal() != radius ||
        !_radiusAnimation->endValue().isValid()) {
        _radiusAnimation->stop();
        _radiusAnimation->setStartValue(_radius);
        _radiusAnimation->setEndValue(radius);
        _radiusAnimation->start();
    }
    if (_pillAnimation->endValue().toReal() != pill || !_pillAnimation->endValue().isValid()) {
        _pillAnimation->stop();
        _pillAnimation->setStartValue(_pill);
        _pillAnimation->setEndValue(pill);
        _pillAnimation->start();
    }
}

QRectF RailItem::_square() const {
    // Centred across the item, flush with its top.
    return QRectF((width() - side) / 2.0, 0, side, side);
}

void RailItem::_placeImage() {
    if (_image) _image->setGeometry(_square().toRect());
}

void RailItem::resizeEvent(QResizeEvent*) {
    _placeImage();
    _overlay->setGeometry(rect());
}

void RailItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF sq = _square();
    const QColor accent = _spec.accentColor.value_or(kDefaultAccent);
    const bool rtl = layoutDirection() == Qt::RightToLeft;

    // Below half a pixel the pill is treated as gone.
    if (_pill > 0.5) {
        // Rounded on its end side only: a rounded bar half hidden past the start edge.
        QPainterPath bar;
        const qreal x = rtl ? width() - 4 : -4;
        bar.addRoundedRect(QRectF(x, sq.center().y() - _pill / 2, 8, _pill), 4, 4);
        p.save();
        p.setClipRect(rtl ? QRectF(width() - 4, 0, 4, height()) : QRectF(0, 0, 4, height()));
        p.fillPath(bar, Qt::white);
        p.restore();
    }
    if (_spec.isSelected) {
        // A soft glow of the accent under the square.
        for (int i = 4; i >= 1; --i) {
            QColor glow = accent;
            glow.setAlphaF(0.35 / 4 * (5 - i) / 2.5);
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawRoundedRect(sq.adjusted(-i, -i + 3, i, i + 3), _radius + i, _radius + i);
        }
    }
    p.setPen(Qt::NoPen);
    p.setBrush(_spec.isSelected ? accent : kIdleBackground);
    p.drawRoundedRect(sq, _radius, _radius);

    // With an image, the DunapImage child covers the square, so nothing is drawn under it but the
    // background.
    if (_spec.icon) {
        p.setPen(_spec.isSelected ? QColor(Qt::white) : DunapColors::textMuted());
        p.setFont(DunapFonts::icons(22));
        p.drawText(sq, Qt::AlignCenter, DunapFonts::glyph(*_spec.icon));
    } else if (!_image) {
        const QString name = _spec.name.value_or(QString());
        const auto [from, to] = SideRail::gradient(SideRail::gradientIndex(name));
        QLinearGradient fill(sq.topLeft(), sq.bottomRight());
        fill.setColorAt(0, from);
        fill.setColorAt(1, to);
        QPainterPath clip;
        clip.addRoundedRect(sq, _radius, _radius);
        p.fillPath(clip, fill);
        p.setPen(Qt::white);
        p.setFont(DunapFonts::text(16, QFont::Bold));
        p.drawText(sq, Qt::AlignCenter, SideRail::initialLetter(name));
    }
}

void RailItem::enterEvent(QEnterEvent* event) {
    _hovering = true;
    _animate();
    _toolTipDelay->start();
    QWidget::enterEvent(event);
}

void RailItem::leaveEvent(QEvent* event) {
    _hovering = false;
    _toolTipDelay->stop();
    // A tooltip already shown is hidden as soon as the pointer leaves.
    QToolTip::hideText();
    _animate();
    QWidget::leaveEvent(event);
}

bool RailItem::event(QEvent* event) {
    // The label is shown after the item's own, shorter delay.
    if (event->type() == QEvent::ToolTip) return true;
    return QWidget::event(event);
}

// --- RailActionButton -----------------------------------------------------------------

RailActionButton::RailActionButton(const QString& toolTip, char32_t icon, const QColor& accentColor,
                                   QWidget* parent)
    : QAbstractButton(parent),
      _icon(icon),
      _accent(accentColor),
      _animation(new QVariantAnimation(this)) {
    // Unlike RailItem, this uses Qt's own tooltip and its delay.
    setToolTip(toolTip);
    setAccessibleName(toolTip);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(48, 48);
    _animation->setDuration(200);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _hover = v.toReal();
        update();
    });
}

void RailActionButton::enterEvent(QEnterEvent* event) {
    _hovering = true;
    // Starts from the current level, so a quick leave and enter reverses smoothly.
    _animation->stop();
    _animation->setStartValue(_hover);
    _animation->setEndValue(1.0);
    _animation->start();
    QAbstractButton::enterEvent(event);
}

void RailActionButton::leaveEvent(QEvent* event) {
    _hovering = false;
    _animation->stop();
    _animation->setStartValue(_hover);
    _animation->setEndValue(0.0);
    _animation->start();
    QAbstractButton::leaveEvent(event);
}

void RailActionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    using ShellPaint::blend;
    // Corners go from 24 at rest to 16 at full hover; halfway, 20.
    const qreal radius = 24 + (16 - 24) * _hover;
    // The half-pixel inset puts the 1-pixel border on whole pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The border and fill blend from their idle colours into the accent as the hover grows.
    p.setPen(QPen(blend(QColor(255, 255, 255, 0x1A), _accent, _hover), 1));
    p.setBrush(blend(kIdleBackground, _accent, _hover));
    p.drawRoundedRect(box, radius, radius);
    p.setPen(blend(DunapColors::textMuted(), Qt::white, _hover));
    p.setFont(DunapFonts::icons(20));
    p.drawText(rect(), Qt::AlignCenter, DunapFonts::glyph(_icon));
}
