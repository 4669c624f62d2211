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

// Declared as a fixture's first member, so it goes last: what the fixture's objects failed or
// woke as they ended (held replies, pending invocations) resumes and finishes before the test
// does, instead of staying suspended.
struct DrainEventsAtEnd {
    DrainEventsAtEnd() = default;
    DrainEventsAtEnd(const DrainEventsAtEnd&) = delete;
    DrainEventsAtEnd& operator=(const DrainEventsAtEnd&) = delete;
    ~DrainEventsAtEnd() { drainEvents(); }
};
