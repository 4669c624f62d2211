#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "fake_backend/fake_http.h"

// A fault injected on one route. `path` names either the route pattern
// ("/api/files/{id}/url") or one concrete path ("/api/files/abc/url"); `method` empty
// matches every method.
struct FakeFault {
    QByteArray method;
    QString path;
    int status = 0;          // > 0: answer this status instead of running the route
    QByteArray body;         // body of that answer; empty gives {"error":"INJECTED_FAULT"}
    FakeHeaders headers;     // more headers of that answer (a Location for a redirect)
    int delayMs = 0;         // answer this much later
    bool drop = false;       // close the connection instead of answering (QNetworkAccessManager
                             // re-sends such a request up to twice: use times -1 or >= 3)
    bool truncate = false;   // send the status, the headers and half the body, then close
    bool malformed = false;  // replace the body with text that is not JSON
    bool hold = false;       // keep the answer until the test releases it
    int pieceBytes = 0;      // > 0: send the body in pieces of this size, one every pieceMs
    int pieceMs = 0;
    int times = -1;  // how many matching requests it applies to; -1: all

    static FakeFault status_(const QByteArray& method, const QString& path, int status,
                             const QByteArray& body = {});
};

// The faults in effect, matched in the order they were added; the first one that matches a
// request and still has uses left applies.
class FakeFaultTable {
  public:
    int add(FakeFault fault);  // returns an id for remove()
    void remove(int id);
    void clear();
    // Takes one use of the first matching fault.
    std::optional<FakeFault> take(const FakeRequest& request);

  private:
    struct Entry {
        int id;
        FakeFault fault;
    };
    QList<Entry> _entries;
    int _nextId = 1;
};
