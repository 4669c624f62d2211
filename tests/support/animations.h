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

// Moves every animation under `owner` that is still going to its end `stepMs` further along
// its own timeline at once (back towards 0 for one that runs backwards), as one tick of its
// clock would: a test walks through an animation's frames and checks each, whatever the
// machine's load. Returns how many moved; one that reaches its end stops, so a loop of steps
// ends with them all finished.
inline int advanceAnimations(const QObject* owner, int stepMs) {
    QList<QPointer<QAbstractAnimation>> running;
    for (QAbstractAnimation* a : owner->findChildren<QAbstractAnimation*>())
        if (a->state() != QAbstractAnimation::Stopped && a->totalDuration() >= 0) running.append(a);
    int moved = 0;
    for (const QPointer<QAbstractAnimation>& a : running) {
        // A group moves its members with it.
        if (!a || a->state() == QAbstractAnimation::Stopped || a->group()) continue;
        const bool forward = a->direction() == QAbstractAnimation::Forward;
        const int to = forward ? qMin(a->currentTime() + stepMs, a->totalDuration())
                               : qMax(a->currentTime() - stepMs, 0);
        a->setCurrentTime(to);
        ++moved;
    }
    return moved;
}
