#pragma once

#include <QColor>
#include <QVBoxLayout>
#include <QWidget>

// Colours and a layout helper that the focus stage and its filmstrip share.
namespace VoiceStageParts {
inline const QColor backdrop(0x05, 0x07, 0x0B);
inline const QColor faintWhite(255, 255, 255, 0x14);
inline const QColor overlayFill(0, 0, 0, 0x99);

inline QWidget* centred(QWidget* parent, QWidget* content) {
    auto* host = new QWidget(parent);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    column->addWidget(content, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return host;
}
}  // namespace VoiceStageParts
