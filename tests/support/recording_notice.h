/*
 * A UserNotice that appends each show() call's arguments to the public notes list, in call order,
 * holding the context widget through a QPointer so a deleted widget reads as null; texts() returns
 * only the texts.
 */
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/services/user_notice.h"

// A UserNotice that keeps what it was asked to show.
class RecordingNotice : public UserNotice {
  public:
    struct Note {
        QPointer<QWidget> context;
        QString text;
        Kind kind;
        std::chrono::milliseconds duration;
    };
    void show(QWidget* context, const QString& text, Kind kind,
              std::chrono::milliseconds duration) override {
        notes.append({context, text, kind, duration});
    }
    QStringList texts() const {
        QStringList list;
        for (const Note& n : notes) list << n.text;
        return list;
    }
    QList<Note> notes;
};
