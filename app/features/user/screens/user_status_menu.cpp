/*
 * Shows the four presence choices as painted rows in a dialog, below a thin divider. Each row
 * keeps its status key. refresh relabels every row in the current language and marks the one
 * matching the user provider's current status; it runs again on changes from the provider or the
 * localizations. Clicking a row starts setStatus without awaiting it and closes the dialog at
 * once.
 */
#include "features/user/screens/user_status_menu.h"

#include <QFrame>
#include <QPainter>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/utils/async.h"
#include "features/user/state/user_provider.h"

namespace {
struct StatusChoice {
    const char* status;
    QColor dot;
};

// Any key other than online, idle or dnd gets the invisible label.
QString statusLabel(const AppLocalizations& l10n, const QString& status) {
    if (status == QLatin1String("online")) return l10n.t("status.online");
    if (status == QLatin1String("idle")) return l10n.t("status.idle");
    if (status == QLatin1String("dnd")) return l10n.t("status.dnd");
    return l10n.t("status.invisible");
}
}  // namespace

UserStatusMenu::StatusRow::StatusRow(QString status, QColor dot, QWidget* parent)
    : QAbstractButton(parent), _status(std::move(status)), _dot(std::move(dot)) {
    // The object name carries the key, as in "status_row_dnd".
    setObjectName(QStringLiteral("status_row_") + _status);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void UserStatusMenu::StatusRow::setSelected(bool selected) {
    _selected = selected;
    update();
}

QSize UserStatusMenu::StatusRow::sizeHint() const {
    return QSize(200, 40);
}

void UserStatusMenu::StatusRow::enterEvent(QEnterEvent* event) {
    _hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void UserStatusMenu::StatusRow::leaveEvent(QEvent* event) {
    _hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// A selected row gets a stronger white backing (alpha 0x1F) than a hovered one (0x0F). A selected
// row also gets bold primary text.
void UserStatusMenu::StatusRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_selected || _hovering) {
        p.setPen(Qt::NoPen);
        p.setBrush(_selected ? QColor(0xFF, 0xFF, 0xFF, 0x1F) : QColor(0xFF, 0xFF, 0xFF, 0x0F));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The 5-pixel dot sits 20 pixels from the start edge: the left one, or the right one in
    // right-to-left. For example, a width of 200 puts it at x 180 in right-to-left.
    const qreal dotX = rtl ? width() - 20 : 20;
    p.setPen(Qt::NoPen);
    p.setBrush(_dot);
    p.drawEllipse(QPointF(dotX, height() / 2.0), 5, 5);
    p.setPen(_selected ? DunapColors::textPrimary() : DunapColors::textSecondary());
    p.setFont(DunapFonts::text(14, _selected ? QFont::Bold : QFont::Normal));
    // The text box is 44 pixels narrower than the row: 36 on the dot's side and 8 on the other. In
    // left-to-right it spans x 36 to width-8; in right-to-left it spans x 8 to width-36.
    const QRect textBox =
        rtl ? QRect(8, 0, width() - 44, height()) : QRect(36, 0, width() - 44, height());
    // Absolute: the painter would mirror a plain side again in right-to-left.
    p.drawText(textBox,
               Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft),
               text());
}

UserStatusMenu::UserStatusMenu(AppScope& scope, QWidget* parent)
    : DunapDialog(parent), _scope(scope) {
    setObjectName(QStringLiteral("UserStatusMenu"));
    frame()->setMaximumWidth(280);
    frame()->setMinimumWidth(240);
    auto* divider = new QFrame(frame());
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 20); border: none;"));
    contentLayout()->addWidget(divider);
    contentLayout()->setSpacing(4);
    // This array's order is the rows' top-to-bottom order, and each dot colour pairs with its key.
    const StatusChoice choices[] = {{"online", DunapColors::success()},
                                    {"idle", DunapColors::warning()},
                                    {"dnd", DunapColors::error()},
                                    {"invisible", DunapColors::offline()}};
    for (const StatusChoice& choice : choices) {
        auto* row = new StatusRow(QString::fromLatin1(choice.status), choice.dot, frame());
        contentLayout()->addWidget(row);
        _rows << row;
        // The status is captured by value, so the slot does not read the row again after the
        // click.
        connect(row, &QAbstractButton::clicked, this, [this, status = row->status()] {
            // Closes at once; the status is set in the background.
            startDetached(_scope.userProvider().setStatus(status));
            accept();
        });
    }
    connect(&_scope.userProvider(), &UserProvider::changed, this, &UserStatusMenu::refresh);
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this, &UserStatusMenu::refresh);
    refresh();
}

void UserStatusMenu::refresh() {
    const AppLocalizations& l10n = _scope.appLocalizations();
    setTitle(l10n.t("status.changeStatus"));
    const QString current = _scope.userProvider().currentStatus();
    for (StatusRow* row : std::as_const(_rows)) {
        row->setText(statusLabel(l10n, row->status()));
        // At most one row is selected, since the keys differ; none is selected if the current
        // status matches no key.
        row->setSelected(row->status() == current);
    }
}
