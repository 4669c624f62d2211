/*
 * Builds the client's single dark theme and applies it. darkTheme() fills a DunapThemeData with
 * the text family, a 14px size, a QPalette mapped from the palette roles and the generated style
 * sheet. applyTo() then pushes the font files, the Fusion style, the palette, the font and the
 * sheet into the QApplication.
 */
#include "core/theme/dunap_theme.h"

#include <QApplication>
#include <QStyleFactory>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/widgets/dunap_window_shape.h"

namespace {

// The palette serves the widgets and parts that the style sheet has no rule for, which Fusion
// draws from palette roles.
QPalette darkPalette() {
    QPalette p;
    const QColor text = DunapColors::textPrimary();
    p.setColor(QPalette::Window, DunapColors::scaffold());
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, DunapColors::surface());
    p.setColor(QPalette::AlternateBase, DunapColors::card());
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, DunapColors::textMuted());
    p.setColor(QPalette::Button, DunapColors::card());
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, DunapColors::error());
    p.setColor(QPalette::Highlight, DunapColors::accent());
    p.setColor(QPalette::HighlightedText, DunapColors::onAccent());
    p.setColor(QPalette::ToolTipBase, DunapColors::card());
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Link, DunapColors::accent());
    p.setColor(QPalette::LinkVisited, DunapColors::accent());
    p.setColor(QPalette::Light, DunapColors::raised());
    p.setColor(QPalette::Midlight, DunapColors::card());
    p.setColor(QPalette::Mid, DunapColors::surface());
    p.setColor(QPalette::Dark, DunapColors::drawer());
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    // A disabled state is set only for the three text roles and for Highlight. Every other role
    // keeps its active colour when disabled.
    const QColor disabled = DunapColors::offline();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, DunapColors::card());
    return p;
}

}  // namespace

DunapThemeData DunapTheme::darkTheme() {
    DunapThemeData theme;
    theme.dark = true;
    theme.fontFamily = QString::fromLatin1(DunapFonts::textFamily);
    theme.fontPixelSize = 14;
    theme.palette = darkPalette();
    theme.styleSheet = DunapStyleSheet::build(theme.fontFamily);
    return theme;
}

// Compares all five fields, including the palette and the full sheet text.
bool DunapThemeData::operator==(const DunapThemeData& other) const {
    return dark == other.dark && fontFamily == other.fontFamily &&
           fontPixelSize == other.fontPixelSize && palette == other.palette &&
           styleSheet == other.styleSheet;
}

void DunapThemeData::applyTo(QApplication& app) const {
    // Fonts are registered before setFont so the Vazirmatn family resolves. load() does the file
    // work only on its first call.
    DunapFonts::load();
    // If the factory cannot create Fusion, the current style stays in place.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
    app.setPalette(palette);
    app.setFont(DunapFonts::text(fontPixelSize));
    app.setStyleSheet(styleSheet);
    // The style sheet's menus and tooltips have corners of these radii.
    DunapWindowShape::roundStyledPopups(app, 10, 8);
}
