#pragma once

#include <QCoreApplication>

// Lets the event loop run what is already queued (posted events, due timers and what they
// queue in turn) without waiting for anything: "nothing more happens" is checked after it.
inline void drainEvents(int rounds = 10) {
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}
