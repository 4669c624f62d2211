#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QLabel;
class QWidget;
class QVBoxLayout;

// Small pieces the settings tabs share.
namespace SettingsTabWidgets {
// A rounded card with a column layout inside.
QWidget* card(const QString& objectName, QWidget* parent, QVBoxLayout** column);
// An icon glyph in the icon font, in the given colour.
QLabel* iconLabel(char32_t glyph, int size, const QString& colorCss, QWidget* parent);
// A label in the text font.
QLabel* textLabel(const QString& objectName, qreal size, int weight, const QString& colorCss,
                  QWidget* parent);
// A page column with the tabs' margins, top-aligned.
QVBoxLayout* pageColumn(QWidget* page);
}  // namespace SettingsTabWidgets
