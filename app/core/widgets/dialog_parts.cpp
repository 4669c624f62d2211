/*
 * Builds the small widgets the dialogs share and the text rules behind them. The factory functions
 * create labels and buttons styled by style sheets with theme colours, each owned by the given
 * parent. The error line stays hidden until setErrorText or showFailure gives it text.
 * perceivedLength counts grapheme clusters and backs both PerceivedLengthValidator for single-line
 * fields and limitPlainText for multi-line ones. alignWithInterface and BusyButton add behaviour
 * to widgets: an event filter that realigns lines when the layout direction changes, and a spinner
 * child that is recentred on every resize.
 */
#include "core/widgets/dialog_parts.h"

#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <functional>
#include <memory>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_plain_text.h"
#include "core/widgets/dunap_spinner.h"

namespace DialogParts {

QLabel* glyphLabel(char32_t glyph, const QColor& color, int size, QWidget* parent) {
    auto* label = new DunapLabel(DunapFonts::glyph(glyph), parent);
    label->setFont(DunapFonts::icons(size));
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(DunapStyleSheet::css(color)));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

void setElidedText(DunapElidedLabel* label, const QString& text) {
    label->setFullText(text);
    DunapPlainText::setToolTip(label, text);
}

QLabel* fieldLabel(const QString& objectName, QWidget* parent) {
    auto* label = new DunapLabel(parent);
    label->setObjectName(objectName);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: 600;")
                             .arg(DunapStyleSheet::css(DunapColors::textSecondary())));
    return label;
}

QLabel* errorLine(const QString& objectName, QWidget* parent) {
    auto* line = new DunapLabel(parent);
    line->setObjectName(objectName);
    line->setProperty("role", QStringLiteral("error"));
    line->setWordWrap(true);
    line->setTextFormat(Qt::PlainText);
    line->hide();
    return line;
}

void setErrorText(QLabel* line, const QString& text) {
    line->setText(text);
    // An empty text hides the line, so clearing an error also frees the room it took in the
    // layout.
    line->setVisible(!text.isEmpty());
}

void showFailure(QLabel* line, const AppLocalizations& l10n, const std::optional<QString>& error,
                 const QString& fallback) {
    // An error that is present but empty counts as none, so `fallback` shows; an empty `fallback`
    // then hides the line through setErrorText.
    setErrorText(line, error && !error->isEmpty() ? l10n.translateError(*error) : fallback);
}

QPushButton* iconButton(char32_t glyph, const QColor& color, const QString& objectName,
                        QWidget* parent, int size) {
    auto* button = new QPushButton(DunapFonts::glyph(glyph), parent);
    button->setObjectName(objectName);
    button->setFont(DunapFonts::icons(size));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    // The box is the glyph size plus 12, e.g. 32 by 32 pixels for the default size of 20.
    button->setFixedSize(size + 12, size + 12);
    // The style sheet names the icon font, or the application's text font would win.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: none; "
                       "border-radius: 8px; padding: 0; min-width: 0; font-family: '%4'; "
                       "font-size: %5px; } "
                       "QPushButton:hover { background: %2; } "
                       "QPushButton:disabled { color: %3; }")
            .arg(DunapStyleSheet::css(color), DunapStyleSheet::css(QColor(255, 255, 255, 20)),
                 DunapStyleSheet::css(DunapColors::offline()),
                 QString::fromLatin1(DunapFonts::iconFamily), QString::number(size)));
    return button;
}

QPushButton* closeButton(const QString& objectName, QWidget* parent) {
    return iconButton(Glyph::close, DunapColors::textSecondary(), objectName, parent);
}

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(
        QStringLiteral("background: %1;").arg(DunapStyleSheet::css(DunapColors::hairline())));
    return line;
}

QWidget* noteAnchor(QWidget* widget) {
    QWidget* host = widget ? widget->window() : nullptr;
    // Each dialog window that has a parent is stepped over to its parent's window, so a stack of
    // dialogs resolves to the first window that is not a dialog, or to a parentless dialog; a null
    // widget gives null.
    while (host && qobject_cast<QDialog*>(host) && host->parentWidget())
        host = host->parentWidget()->window();
    return host;
}

QColor roleColor(const QString& text, bool everyHash, const QColor& fallback) {
    QString hex = text;
    // With everyHash every '#' goes, otherwise only the first, so "##3366CC" reads as a colour
    // only with everyHash set and otherwise fails the parse and gives `fallback`.
    if (everyHash) {
        hex.remove(QLatin1Char('#'));
    } else {
        const qsizetype at = hex.indexOf(QLatin1Char('#'));
        if (at >= 0) hex.remove(at, 1);
    }
    if (hex.trimmed().isEmpty()) return defaultRoleColor;
    bool ok = false;
    // Prefixing "FF" makes six digits opaque: "#3366CC" reads as 0xFF3366CC. Eight digits give a
    // ten-digit number, and the mask below keeps the last eight, so "803366CC" gives 0x803366CC
    // with the text's own alpha.
    const qulonglong value = (QStringLiteral("FF") + hex).toULongLong(&ok, 16);
    if (!ok) return fallback;
    const quint32 argb = static_cast<quint32>(value & 0xFFFFFFFFULL);
    return QColor::fromRgba(argb);
}

int perceivedLength(const QString& text) {
    // Each boundary after the start ends one cluster, so "e" followed by a combining acute accent
    // counts as 1 rather than as 2 UTF-16 units.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QValidator::State PerceivedLengthValidator::validate(QString& input, int&) const {
    // Going over the limit returns Invalid rather than Intermediate, so the line edit rejects the
    // keystroke or paste outright.
    return perceivedLength(input) <= _limit ? Acceptable : Invalid;
}

void limitPlainText(QPlainTextEdit* field, int limit) {
    // The last accepted text is shared by every copy of the lambda through the shared pointer; it
    // starts as the field's text at the time of this call.
    auto last = std::make_shared<QString>(field->toPlainText());
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, limit, last] {
        const QString now = field->toPlainText();
        if (perceivedLength(now) <= limit) {
            *last = now;
            return;
        }
        // Blocking signals keeps setPlainText from re-entering this slot through textChanged; the
        // cursor then moves to the end because replacing the text puts it at the start.
        const QSignalBlocker block(field);
        field->setPlainText(*last);
        field->moveCursor(QTextCursor::End);
    });
}

void alignWithInterface(QPlainTextEdit* field) {
    const auto apply = [field] {
        QTextOption option = field->document()->defaultTextOption();
        // AlignAbsolute makes AlignRight mean the right edge even in a right-to-left layout, so a
        // Persian interface gets right-aligned lines and a left-to-right one gets left-aligned
        // lines.
        option.setAlignment(
            Qt::AlignAbsolute |
            (field->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
        field->document()->setDefaultTextOption(option);
        // Lines laid out before keep their old place otherwise.
        field->document()->markContentsDirty(0, field->document()->characterCount());
    };
    class DirectionWatch : public QObject {
      public:
        // Parented to the field, the watcher is deleted together with it.
        DirectionWatch(QPlainTextEdit* field, std::function<void()> apply)
            : QObject(field), _apply(std::move(apply)) {
            field->installEventFilter(this);
        }
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::LayoutDirectionChange) _apply();
            // Returning false lets the direction change reach the field as usual.
            return false;
        }

      private:
        std::function<void()> _apply;
    };
    new DirectionWatch(field, apply);
    // Applied once now, because the filter reacts only to later changes.
    apply();
}

}  // namespace DialogParts

BusyButton::BusyButton(const QString& objectName, QWidget* parent)
    : QPushButton(parent), _spinner(new DunapSpinner(16, 2, this)) {
    setObjectName(objectName);
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    _spinner->setColor(DunapColors::onAccent());
    // The spinner is a child drawn over the button and stays hidden until setBusy(true).
    _spinner->hide();
}

void BusyButton::setLabel(const QString& text) {
    _label = text;
    // While busy the text is only stored; setBusy(false) puts it back.
    if (!_busy) setText(text);
}

void BusyButton::setBusy(bool busy) {
    _busy = busy;
    setEnabled(!busy);
    // The label keeps its width, so the button does not shrink under the spinner.
    setMinimumWidth(busy ? width() : 0);
    setText(busy ? QString() : _label);
    _spinner->setVisible(busy);
    _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
}

void BusyButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    // The spinner is not in a layout, so it is recentred by hand on each resize.
    _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
}
