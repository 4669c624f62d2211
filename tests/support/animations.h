#pragma once

#include <QAbstractAnimation>
#include <QList>
#include <QObject>
#include <QPointer>

// Runs every animation under `owner` that is still going to its end at once, the way its own
// clock would end it: a test then checks the end state without a wall-clock wait that a
// loaded machine can outlast. Returns how many were running (endless ones are left alone).
inline int finishAnimations(const QObject* owner) {
    QList<QPointer<QAbstractAnimation>> running;
    for (QAbstractAnimation* a : owner->findChildren<QAbstractAnimation*>())
        if (a->state() != QAbstractAnimation::Stopped && a->totalDuration() >= 0) running.append(a);
    int finished = 0;
    for (const QPointer<QAbstractAnimation>& a : running) {
        // A group ends its members with it.
        if (!a || a->state() == QAbstractAnimation::Stopped) continue;
        a->setCurrentTime(a->totalDuration());
        ++finished;
    }
    return finished;
}
