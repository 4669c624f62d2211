/*
 * Parses a JSON release feed into a list of full-package assets and picks the newest one above a
 * given version for one package. parse throws unless the document is an object with an "Assets"
 * array, then keeps only entries of type Full (any case) that have a semantic version, a file name
 * that is a single path segment, a positive size and a 64-digit hex SHA-256, which it lowercases.
 * latestAbove filters that list by package id, ignoring case, and returns the highest version
 * strictly above the current one.
 */
#include "dunap/updater/release_feed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "dunap/updater/semantic_version.h"

namespace dunap::updater::ReleaseFeed {

// Accepts only a name usable as one path segment. It rejects an empty name, "." and "..", and any
// name holding a slash, a backslash or a control character, so joining the name to a folder cannot
// reach outside that folder.
bool isSafeFileName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QList<ReleaseAsset> parse(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject() ||
        !doc.object().value(QLatin1String("Assets")).isArray())
        throw UpdaterError(QStringLiteral("The release feed could not be read"));

    static const QRegularExpression sha256Pattern(QStringLiteral("^[0-9A-Fa-f]{64}\\z"));
    QList<ReleaseAsset> assets;
    for (const QJsonArray items = doc.object().value(QLatin1String("Assets")).toArray();
         const QJsonValue& item : items) {
        const QJsonObject o = item.toObject();
        ReleaseAsset a;
        a.packageId = o.value(QLatin1String("PackageId")).toString();
        a.version = o.value(QLatin1String("Version")).toString();
        a.type = o.value(QLatin1String("Type")).toString();
        a.fileName = o.value(QLatin1String("FileName")).toString();
        // A missing or non-integer Size becomes -1, and the size check below then drops the entry.
        a.size = o.value(QLatin1String("Size")).toInteger(-1);
        // Lowercased so it compares equal to the lowercase hex that QCryptographicHash produces
        // when the download is checked.
        a.sha256 = o.value(QLatin1String("SHA256")).toString().toLower();
        // An entry that fails any check is skipped and does not fail the whole feed; for example,
        // an entry of type "Delta" is never returned.
        if (a.type.compare(QLatin1String("Full"), Qt::CaseInsensitive) != 0) continue;
        if (!SemanticVersion::parse(a.version) || !isSafeFileName(a.fileName)) continue;
        if (a.size <= 0 || !sha256Pattern.match(a.sha256).hasMatch()) continue;
        assets.append(a);
    }
    return assets;
}

std::optional<ReleaseAsset> latestAbove(const QList<ReleaseAsset>& assets, const QString& packageId,
                                        const QString& currentVersion) {
    const auto current = SemanticVersion::parse(currentVersion);
    std::optional<ReleaseAsset> best;
    std::optional<SemanticVersion> bestVersion;
    for (const ReleaseAsset& a : assets) {
        if (a.packageId.compare(packageId, Qt::CaseInsensitive) != 0) continue;
        const auto v = SemanticVersion::parse(a.version);
        // If the current version does not parse, current is empty and every valid version
        // qualifies.
        if (!v || (current && !(*v > *current))) continue;
        // Only a strictly greater version replaces the best one, so between equal versions the
        // first listed wins.
        if (!bestVersion || *v > *bestVersion) {
            best = a;
            bestVersion = v;
        }
    }
    return best;
}

}  // namespace dunap::updater::ReleaseFeed
