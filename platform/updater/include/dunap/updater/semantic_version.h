#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace dunap::updater {

// A release version: MAJOR.MINOR.PATCH, an optional pre-release after "-" and optional build
// metadata after "+". Ordering follows semantic-versioning precedence, so build metadata
// never makes one release newer than another.
class SemanticVersion {
  public:
    static std::optional<SemanticVersion> parse(const QString& text);

    int compare(const SemanticVersion& other) const;
    bool operator<(const SemanticVersion& other) const { return compare(other) < 0; }
    bool operator>(const SemanticVersion& other) const { return compare(other) > 0; }
    const QString& text() const { return _text; }

  private:
    QString _text;
    quint64 _major = 0;
    quint64 _minor = 0;
    quint64 _patch = 0;
    QStringList _preRelease;
};

}  // namespace dunap::updater
