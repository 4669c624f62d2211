/*
 * Builds the styled pieces the settings tabs assemble: a bordered, rounded card whose inner column
 * is handed back through an out-parameter, icon and text labels drawn on a transparent background
 * in a given CSS colour, and a page-level column with the tabs' shared margins.
 */
#include "features/settings/screens/settings_tab_widgets.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/widgets/dunap_label.h"

namespace SettingsTabWidgets {

QWidget* card(const QString& objectName, QWidget* parent, QVBoxLayout** column) {
    auto* box = new QWidget(parent);
    box->setObjectName(objectName);
    // Without this attribute a plain QWidget does not paint its style-sheet background, so the
    // card's fill and border would not show.
    box->setAttribute(Qt::WA_StyledBackground);
    // The ID selector limits the rule to this box, so labels and buttons placed inside keep their
    // own styling.
    box->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; "
                                      "border-radius: 12px; }")
                           .arg(objectName, DunapStyleSheet::css(DunapColors::card()),
                                DunapStyleSheet::css(DunapColors::hairline())));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    // The column pointer is optional; with null the layout is still installed on the box but not
    // returned.
    if (column) *column = layout;
    return box;
}

QLabel* iconLabel(char32_t glyph, int size, const QString& colorCss, QWidget* parent) {
    auto* label = new DunapLabel(DunapFonts::glyph(glyph), parent);
    label->setFont(DunapFonts::icons(size));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorCss));
    // The box is the glyph size plus four on each axis, e.g. 28 gives 32 by 32.
    label->setFixedSize(size + 4, size + 4);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* textLabel(const QString& objectName, qreal size, int weight, const QString& colorCss,
                  QWidget* parent) {
    auto* label = new DunapLabel(parent);
    label->setObjectName(objectName);
    label->setFont(DunapFonts::text(size, weight));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorCss));
    label->setWordWrap(true);
    return label;
}

QVBoxLayout* pageColumn(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignTop);
    return column;
}

}  // namespace SettingsTabWidgets
