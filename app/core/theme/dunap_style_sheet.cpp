/*
 * Turns the palette roles into the application's Qt style sheet text. css() formats one colour as
 * a sheet value. build() converts the shared roles once, adds one rule string per selector group
 * and joins them. Labels and buttons pick up their rules through the "role" and "variant" dynamic
 * properties.
 */
#include "core/theme/dunap_style_sheet.h"

#include <QStringList>

#include "core/theme/dunap_colors.h"

namespace DunapStyleSheet {

// Opaque colours give the upper-case hex name, so accent becomes "#66E3CD". Translucent ones keep
// their alpha as a 0–255 integer, so hairline becomes "rgba(255, 255, 255, 20)".
QString css(const QColor& color) {
    if (color.alpha() == 255) return color.name(QColor::HexRgb).toUpper();
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// The shared colours are formatted once and reused. Shades used by a single rule are computed
// inline.
QString build(const QString& fontFamily) {
    Q_UNUSED(fontFamily)  // the family is the application font; the sheet sets only sizes
    const QString accent = css(DunapColors::accent());
    const QString onAccent = css(DunapColors::onAccent());
    const QString surface = css(DunapColors::surface());
    const QString card = css(DunapColors::card());
    const QString raised = css(DunapColors::raised());
    const QString primary = css(DunapColors::textPrimary());
    const QString secondary = css(DunapColors::textSecondary());
    const QString muted = css(DunapColors::textMuted());
    const QString hairline = css(DunapColors::hairline());
    const QString error = css(DunapColors::error());
    const QString offline = css(DunapColors::offline());

    QStringList rules;
    // Dialogs and their texts.
    rules << QStringLiteral("QDialog { background: %1; color: %2; }").arg(raised, primary);
    rules << QStringLiteral(
                 "QLabel[role=\"dialogTitle\"] { color: %1; font-size: 18px; "
                 "font-weight: 700; }")
                 .arg(primary);
    rules << QStringLiteral("QLabel[role=\"dialogContent\"] { color: %1; font-size: 14px; }")
                 .arg(secondary);
    rules << QStringLiteral(
                 "QLabel[role=\"appBarTitle\"] { color: %1; font-size: 16px; "
                 "font-weight: 600; }")
                 .arg(primary);
    rules << QStringLiteral("QLabel[role=\"muted\"] { color: %1; }").arg(muted);
    rules << QStringLiteral("QLabel[role=\"error\"] { color: %1; }").arg(error);

    // Raised buttons: 44 x 44 at least (10 + 24 + 10 high), 18 x 10 inner spacing.
    rules << QStringLiteral(
                 "QPushButton { background: %1; color: %2; border: none; border-radius: 10px; "
                 "padding: 10px 18px; min-height: 24px; min-width: 8px; font-size: 14px; "
                 "font-weight: 700; }")
                 .arg(accent, onAccent);
    // lighter(110) raises the HSV value by 10%, so the accent's value of 227 becomes about 250.
    // darker(115) below divides it by 1.15, to about 197.
    rules << QStringLiteral("QPushButton:hover { background: %1; }")
                 .arg(css(DunapColors::accent().lighter(110)));
    rules << QStringLiteral("QPushButton:pressed { background: %1; }")
                 .arg(css(DunapColors::accent().darker(115)));
    // Disabled raised buttons drop the accent entirely and use the card background with
    // offline-grey text.
    rules
        << QStringLiteral("QPushButton:disabled { background: %1; color: %2; }").arg(card, offline);
    // Focused buttons draw no focus outline. Below, the variant selectors outrank plain
    // QPushButton, so text and danger buttons replace only the properties they name and keep the
    // radius, minimum sizes and font size.
    rules << QStringLiteral("QPushButton:focus { outline: none; }");
    // Text buttons.
    rules << QStringLiteral(
                 "QPushButton[variant=\"text\"] { background: transparent; color: %1; "
                 "font-weight: 600; padding: 10px 12px; }")
                 .arg(secondary);
    // Text buttons hover with the translucent hairline white rather than a shade of the accent.
    rules
        << QStringLiteral("QPushButton[variant=\"text\"]:hover { background: %1; }").arg(hairline);
    rules << QStringLiteral("QPushButton[variant=\"text\"]:disabled { color: %1; }").arg(offline);
    // Destructive buttons.
    rules << QStringLiteral("QPushButton[variant=\"danger\"] { background: %1; color: #FFFFFF; }")
                 .arg(error);
    rules << QStringLiteral("QPushButton[variant=\"danger\"]:hover { background: %1; }")
                 .arg(css(DunapColors::error().lighter(110)));
    rules << QStringLiteral("QPushButton[variant=\"danger\"]:pressed { background: %1; }")
                 .arg(css(DunapColors::error().darker(115)));

    // Text fields: filled, outlined with radius 10, accent outline when focused.
    rules << QStringLiteral(
                 "QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QComboBox { background: %1; "
                 "color: %2; border: 1px solid %3; border-radius: 10px; padding: 12px 14px; "
                 "font-size: 14px; selection-background-color: %4; selection-color: %5; }")
                 .arg(surface, primary, hairline, accent, onAccent);
    // Focus changes the border to the accent and thickens it from 1px to 1.5px. The radius and
    // padding from the rule above still apply.
    rules << QStringLiteral(
                 "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, "
                 "QComboBox:focus { border: 1.5px solid %1; }")
                 .arg(accent);
    rules << QStringLiteral("QLineEdit:disabled, QTextEdit:disabled { color: %1; }").arg(offline);
    // The combo box's drop-down list sits on the raised colour like menus, with the selected row
    // in card colour.
    rules << QStringLiteral(
                 "QComboBox QAbstractItemView { background: %1; color: %2; "
                 "border: 1px solid %3; selection-background-color: %4; }")
                 .arg(raised, primary, hairline, card);

    // Tooltips.
    rules << QStringLiteral(
                 "QToolTip { background: %1; color: %2; border: 1px solid %3; border-radius: "
                 "8px; padding: 6px 10px; font-size: 12px; font-weight: 500; }")
                 .arg(card, primary, hairline);

    // Menus.
    rules << QStringLiteral(
                 "QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: 10px; "
                 "padding: 6px; }")
                 .arg(raised, primary, hairline);
    // Item corners of 6px sit inside the menu's 6px padding, away from its 10px rounded edge.
    rules << QStringLiteral("QMenu::item { padding: 8px 14px; border-radius: 6px; }");
    rules << QStringLiteral("QMenu::item:selected { background: %1; }").arg(card);
    rules << QStringLiteral("QMenu::separator { height: 1px; background: %1; margin: 4px 6px; }")
                 .arg(hairline);

    // Thin scroll bars.
    rules << QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; "
        "margin: 0; }");
    rules << QStringLiteral(
        "QScrollBar:horizontal { background: transparent; height: 8px; "
        "margin: 0; }");
    // The handle is white at alpha 0x30, written "rgba(255, 255, 255, 48)". Its 4px radius is half
    // the 8px bar thickness, which gives round ends.
    rules << QStringLiteral(
                 "QScrollBar::handle { background: %1; border-radius: 4px; "
                 "min-height: 24px; min-width: 24px; }")
                 .arg(css(QColor(0xFF, 0xFF, 0xFF, 0x30)));
    // Zero-size line controls remove the arrow buttons, and transparent pages leave only the
    // handle visible on the bar.
    rules << QStringLiteral(
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
        " QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");

    return rules.join(QLatin1Char('\n'));
}

}  // namespace DunapStyleSheet
