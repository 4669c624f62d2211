#pragma once

#include <QString>

// "dunap_crash.log" in the application-support folder: deleted at every start, then only
// appended to. Writes never throw.
class CrashLog {
  public:
    static inline const QString fileName = QStringLiteral("dunap_crash.log");

    explicit CrashLog(QString path) : _path(std::move(path)) {}
    QString path() const { return _path; }
    void deleteExisting();
    void append(const QString& text);

  private:
    QString _path;
};
