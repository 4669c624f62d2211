#pragma once

#include <QKeyEvent>
#include <QTest>
#include <QWidget>

// Types text into a widget key by key, as a keyboard of any layout would: QTest::keyClicks
// takes only Latin-1, and a Persian keyboard sends its letters and digits as the keys' text.
inline void typeAnyText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QCoreApplication::sendEvent(widget, &release);
    }
}
