#pragma once

#include <QObject>
#include <QString>
#include <optional>

// One caller waiting for the refresh in flight; completed with its result.
class RefreshWaiter : public QObject {
    Q_OBJECT
  public:
    void complete(const std::optional<QString>& token) {
        result = token;
        done = true;
        emit completed();
    }
    std::optional<QString> result;
    bool done = false;

  signals:
    void completed();
};
