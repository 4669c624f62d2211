#pragma once

#include <QObject>
#include <QString>
#include <optional>

// A lookup in flight that several callers wait for.
class FileUrlLookup : public QObject {
    Q_OBJECT
  public:
    void finish(const std::optional<QString>& url) {
        result = url;
        done = true;
        emit finished();
    }
    std::optional<QString> result;
    bool done = false;

  signals:
    void finished();
};
