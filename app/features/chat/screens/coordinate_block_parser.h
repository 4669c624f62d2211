#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

class QRegularExpression;

// Plain text between blocks; lines joined with line feeds, blank lines kept.
struct TextSegment {
    QString text;
    bool operator==(const TextSegment&) const = default;
};

// A fenced code block or a detected run of coordinate / OBJ geometry lines.
struct CodeBlockSegment {
    static inline const QString coordinatesLanguage = QStringLiteral("3D Coordinates / OBJ");

    QString code;                     // trimmed
    std::optional<QString> language;  // the fence's word, or coordinatesLanguage
    bool operator==(const CodeBlockSegment&) const = default;
};

using MessageSegment = std::variant<TextSegment, CodeBlockSegment>;

// Cuts a message's display text into text, fenced code and coordinate blocks. Keeps no state.
class CoordinateBlockParser {
  public:
    CoordinateBlockParser() = delete;

    static QList<MessageSegment> parseSegments(const QString& text);

  private:
    static QList<MessageSegment> _parseCoordinatesAndText(const QString& text);
    // For each index (and the end), whether a geometry line follows from it on, past blank and
    // comment lines. Worked out for all lines at once, so a long text costs one pass.
    static QList<bool> _hasCoordAhead(const QStringList& lines);
    static bool _isDisqualifiedLine(const QString& line);

    static const QRegularExpression& _objGeometricLine();
    static const QRegularExpression& _objHeaderLine();
    static const QRegularExpression& _disqualifiedPattern();
};
