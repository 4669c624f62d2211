/*
 * Row pairs a `MessageItem` with a `DateDivider` and is reused by the feed: `set` loads a message,
 * `heightFor` measures it for a width and `place` positions it. TopItem switches between a spinner
 * and a welcome header. JumpButton fades and scales through two animations. A Row that receives a
 * layout request flags the feed to measure its live rows again.
 */
#pragma once

// The feed's own widgets: a message row with its date divider, the top item and the jump
// button, with the small pieces they are drawn from. Only the feed's sources include this.

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/date_formatter.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_spinner.h"
#include "features/chat/screens/chat_feed.h"
#include "features/chat/screens/message_icons.h"
#include "features/chat/screens/message_item.h"
#include "features/chat/screens/message_item_context.h"

namespace ChatFeedItems {
constexpr int estimatedRowHeight = 64;
constexpr int scrollBarWidth = 8;
constexpr int wheelStep = 60;

inline QString languageOf(const MessageItemContext& context) {
    // Without localizations the language falls back to "en".
    return context.localizations ? context.localizations->languageCode() : QStringLiteral("en");
}

inline QString tr_(const MessageItemContext& context, const QString& key,
                   const TextParams& params = {}) {
    // Without localizations the key itself is returned as the text.
    return context.localizations ? context.localizations->t(key, params) : key;
}

inline QLabel* textLabel(qreal size, int weight, const QColor& color, QWidget* parent) {
    auto* label = new DunapLabel(parent);
    label->setFont(DunapFonts::text(size, weight));
    // Word wrap makes the label's height follow the width it is given, which the header's
    // height-for-width measure depends on.
    label->setWordWrap(true);
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(DunapStyleSheet::css(color)));
    return label;
}

// A rounded square with the channel "#".
class TagSquare : public QWidget {
  public:
    TagSquare(int side, QWidget* parent) : QWidget(parent), _side(side) {
        setFixedSize(side, side);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(DunapColors::hairline(), 1));
        p.setBrush(DunapColors::raised());
        // The half-pixel inset keeps the 1px border inside the widget; the corner radius is a
        // quarter of the side, 20 for an 80px square.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _side / 4.0, _side / 4.0);
        p.setPen(DunapColors::accent());
        // The "#" is drawn at half the side, 40 for an 80px square.
        p.setFont(DunapFonts::text(_side * 0.5, QFont::Bold));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("#"));
    }

  private:
    int _side;
};

// The day's pill between two thin rules.
class DateDivider : public QWidget {
  public:
    explicit DateDivider(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("chat_date_divider"));
    }
    void setText(const QString& text) {
        // An unchanged text skips the repaint, since rows are set again on every pass.
        if (text == _text) return;
        _text = text;
        update();
    }
    const QString& text() const { return _text; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont font = DunapFonts::text(11, QFont::DemiBold);
        const qreal textWidth = QFontMetricsF(font).horizontalAdvance(_text);
        // The pill is the text width plus 12 on each side and 22 tall, centred: text 60 wide in a
        // 400px divider gives a pill from x 170 to 254.
        const QRectF pill(width() / 2.0 - textWidth / 2 - 12, height() / 2.0 - 11, textWidth + 24,
                          22);
        p.setPen(QPen(DunapColors::hairline(), 1));
        const qreal mid = height() / 2.0;
        // The rules stop 16px from the edges and 8px short of the pill.
        p.drawLine(QPointF(16, mid), QPointF(pill.left() - 8, mid));
        p.drawLine(QPointF(pill.right() + 8, mid), QPointF(width() - 16, mid));
        p.setBrush(DunapColors::card());
        p.drawRoundedRect(pill, 11, 11);
        p.setFont(font);
        p.setPen(DunapColors::textMuted());
        p.drawText(pill, Qt::AlignCenter, _text);
    }

  private:
    QString _text;
};
}  // namespace ChatFeedItems

// ---- Row: a message with the date divider above it when it starts a day -----------------

class ChatFeed::Row : public QWidget {
  public:
    Row(std::shared_ptr<const MessageItemContext> context, ChatFeed* feed, QWidget* viewport)
        : QWidget(viewport), _feed(feed) {
        divider = new ChatFeedItems::DateDivider(this);
        item = new MessageItem(std::move(context), this);
        item->setOverlayHost(viewport);
    }
    void set(const ChatMessagePtr& message, bool grouped, bool withDivider, const QString& lang) {
        item->setMessage(message, grouped);
        hasDivider = withDivider;
        divider->setVisible(withDivider);
        // The date is formatted only when the divider is shown.
        if (withDivider)
            divider->setText(DateFormatter::formatDateDivider(message->createdAt, lang));
    }
    int heightFor(int width) const {
        // A row with a divider is 40px taller than its message at that width.
        return (hasDivider ? dividerHeight : 0) + item->heightForWidth(width);
    }
    void place(int y, int width, int height) {
        setGeometry(0, y, width, height);
        const int top = hasDivider ? dividerHeight : 0;
        divider->setGeometry(0, 0, width, dividerHeight);
        // The message fills what is left below the divider.
        item->setGeometry(0, top, width, height - top);
    }
    // A row whose message is being edited or whose menu is open counts as pinned.
    bool pinned() const { return item->isEditing() || item->isMenuOpen(); }

    MessageItem* item;
    ChatFeedItems::DateDivider* divider;
    bool hasDivider = false;

  protected:
    bool event(QEvent* event) override {
        // The message changed size (edit mode, a preview loaded): measure the rows again.
        if (event->type() == QEvent::LayoutRequest) {
            // The flag tells the feed to measure the live rows again rather than trust their
            // cached heights; the layout itself is only requested here.
            _feed->_measureLive = true;
            _feed->_requestLayout();
        }
        return QWidget::event(event);
    }

  private:
    ChatFeed* _feed;
};

// ---- The top item: a spinner while older messages exist, else the welcome header ---------

class ChatFeed::TopItem : public QWidget {
  public:
    explicit TopItem(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("chat_feed_top"));
        spinner = new DunapSpinner(22, 2.5, this);
        spinner->setObjectName(QStringLiteral("chat_feed_top_spinner"));
        spinner->setColor(DunapColors::accent());
        header = new QWidget(this);
        header->setObjectName(QStringLiteral("chat_welcome_header"));
        auto* column = new QVBoxLayout(header);
        column->setContentsMargins(24, 24, 24, 8);
        column->setSpacing(8);
        column->addWidget(new ChatFeedItems::TagSquare(56, header), 0, Qt::AlignLeft);
        welcome = ChatFeedItems::textLabel(24, QFont::Bold, DunapColors::textPrimary(), header);
        welcome->setObjectName(QStringLiteral("chat_welcome_title"));
        subtitle = ChatFeedItems::textLabel(14, QFont::Normal, DunapColors::textMuted(), header);
        subtitle->setObjectName(QStringLiteral("chat_welcome_subtitle"));
        column->addWidget(welcome);
        column->addWidget(subtitle);
        auto* rule = new QWidget(header);
        rule->setFixedHeight(1);
        rule->setStyleSheet(
            QStringLiteral("background: %1;").arg(DunapStyleSheet::css(DunapColors::hairline())));
        column->addSpacing(8);
        column->addWidget(rule);
    }
    void showSpinner(bool on) {
        spinnerShown = on;
        spinner->setVisible(on);
        header->setVisible(!on);
    }
    int heightFor(int width) const {
        // The spinner state has a fixed height of 56; the header's height comes from its layout
        // with the wrapping labels at that width.
        return spinnerShown ? 56 : header->layout()->totalHeightForWidth(width);
    }
    void place(int y, int width, int height) {
        setGeometry(0, y, width, height);
        // The spinner is centred in the item.
        spinner->move((width - spinner->width()) / 2, (height - spinner->height()) / 2);
        header->setGeometry(0, 0, width, height);
    }

    DunapSpinner* spinner;
    QWidget* header;
    QLabel* welcome;
    QLabel* subtitle;
    bool spinnerShown = true;
};

// ---- Jump to the newest message -----------------------------------------------------------

class ChatFeed::JumpButton : public QAbstractButton {
  public:
    explicit JumpButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("chat_jump_to_latest"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(40, 40);
        _opacity = new QVariantAnimation(this);
        _opacity->setDuration(150);
        _scale = new QVariantAnimation(this);
        _scale->setDuration(200);
        _scale->setEasingCurve(QEasingCurve::OutBack);
        for (auto* a : {_opacity, _scale})
            connect(a, &QVariantAnimation::valueChanged, this, [this] { update(); });
        // Starts unclickable: neither animation has a value yet, so the button paints as hidden.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setShown(bool shown) {
        // Hidden means transparent and scaled to nothing, taking no clicks.
        setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
        for (auto* a : {_opacity, _scale}) {
            // Each animation restarts from where it stands, so showing and hiding mid-animation
            // reverse smoothly; before the first run the value is invalid and counts as 0.
            const qreal now = a->currentValue().isValid() ? a->currentValue().toReal() : 0.0;
            a->stop();
            a->setStartValue(now);
            a->setEndValue(shown ? 1.0 : 0.0);
            a->start();
        }
    }
    qreal opacity() const {
        return _opacity->currentValue().isValid() ? _opacity->currentValue().toReal() : 0.0;
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const qreal scale = _scale->currentValue().isValid() ? _scale->currentValue().toReal() : 0;
        // Nothing is drawn while the button is nearly invisible or scaled to nearly nothing.
        if (scale <= 0.01 || opacity() <= 0.01) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(qBound(0.0, opacity(), 1.0));
        // Translating to the centre before scaling makes the circle grow from and shrink to the
        // middle; the 39px circle sits half a pixel inside the 40px button.
        p.translate(width() / 2.0, height() / 2.0);
        p.scale(scale, scale);
        const QRectF circle(-19.5, -19.5, 39, 39);
        p.setPen(QPen(DunapColors::hairline(), 1));
        // Hovering changes only the fill colour.
        p.setBrush(underMouse() ? DunapColors::card() : DunapColors::raised());
        p.drawEllipse(circle);
        p.setPen(DunapColors::textPrimary());
        p.setFont(DunapFonts::icons(22));
        p.drawText(circle, Qt::AlignCenter, DunapFonts::glyph(MessageIcons::arrowDown));
    }

  private:
    QVariantAnimation* _opacity;
    QVariantAnimation* _scale;
};
