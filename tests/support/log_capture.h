#pragma once

#include <QStringList>

// Collects the debug lines written while it lives (and still prints them on failure).
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& text) const;
    void clear();
};
