/*
 * Parses semantic version strings and orders them. parse accepts major.minor.patch with an
 * optional pre-release part and an optional build part, and keeps the full text, the three numbers
 * and the pre-release identifiers. compare orders by the numbers, then ranks a plain release above
 * its pre-releases, then compares pre-release identifiers pair by pair. Build metadata is matched
 * but never compared, so "1.0.0+a" and "1.0.0+b" compare equal.
 */
#include "dunap/updater/semantic_version.h"

#include <QRegularExpression>

namespace dunap::updater {

namespace {

// A part is numeric only if it is non-empty and every character is a digit.
bool isNumeric(const QString& part) {
    for (const QChar c : part)
        if (!c.isDigit()) return false;
    return !part.isEmpty();
}

// Numeric identifiers rank below alphanumeric ones, so "1" is less than "alpha". Two numeric
// identifiers compare by value: "9" against "10" gives lengths 1 and 2 and returns -1.
int compareIdentifiers(const QString& a, const QString& b) {
    const bool aNum = isNumeric(a);
    const bool bNum = isNumeric(b);
    if (aNum && bNum) {
        // Compare by length first so very long numbers never overflow.
        static const QRegularExpression leadingZeros(QStringLiteral("^0+"));
        // A single character is left as it is, so "0" keeps its one digit.
        const QString x = a.size() > 1 ? QString(a).remove(leadingZeros) : a;
        const QString y = b.size() > 1 ? QString(b).remove(leadingZeros) : b;
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        return x.compare(y);
    }
    if (aNum != bNum) return aNum ? -1 : 1;
    return a.compare(b);
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(const QString& text) {
    // Each core number is 0, or at most nine digits without a leading zero, so it always fits the
    // integer fields. An example of accepted text is "1.2.3-beta.1+build.5".
    static const QRegularExpression pattern(QStringLiteral(
        "^(0|[1-9][0-9]{0,8})\\.(0|[1-9][0-9]{0,8})\\.(0|[1-9][0-9]{0,8})"
        "(?:-([0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*))?(?:\\+([0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*))?\\z"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    SemanticVersion v;
    v._text = text;
    v._major = match.captured(1).toULongLong();
    v._minor = match.captured(2).toULongLong();
    v._patch = match.captured(3).toULongLong();
    // An absent pre-release part leaves _preRelease empty, which compare treats as a plain
    // release.
    if (match.hasCaptured(4) && !match.captured(4).isEmpty())
        v._preRelease = match.captured(4).split(QLatin1Char('.'));
    return v;
}

int SemanticVersion::compare(const SemanticVersion& other) const {
    if (_major != other._major) return _major < other._major ? -1 : 1;
    if (_minor != other._minor) return _minor < other._minor ? -1 : 1;
    if (_patch != other._patch) return _patch < other._patch ? -1 : 1;
    // A release without a pre-release part ranks above any pre-release of it.
    if (_preRelease.isEmpty() || other._preRelease.isEmpty()) {
        if (_preRelease.isEmpty() == other._preRelease.isEmpty()) return 0;
        return _preRelease.isEmpty() ? 1 : -1;
    }
    // With a shared prefix, the shorter list ranks lower: "1.0.0-alpha" against "1.0.0-alpha.1"
    // matches on "alpha" and then returns -1 because of the length.
    const qsizetype n = std::min(_preRelease.size(), other._preRelease.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int c = compareIdentifiers(_preRelease[i], other._preRelease[i]);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (_preRelease.size() == other._preRelease.size()) return 0;
    return _preRelease.size() < other._preRelease.size() ? -1 : 1;
}

}  // namespace dunap::updater
