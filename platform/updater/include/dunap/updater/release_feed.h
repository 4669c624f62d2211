#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "dunap/updater/updater.h"

namespace dunap::updater {

// The release feed: a JSON object whose "Assets" list names every package with its id,
// version, type, file name, size and SHA-256.
namespace ReleaseFeed {

// The feed file inside the release folder the feed address names.
inline constexpr const char* feedFileName = "releases.linux.json";

// Throws UpdaterError when the document is not a feed. Entries that are not usable full
// packages (unknown type, bad version, unsafe file name, missing size or hash) are left out.
QList<ReleaseAsset> parse(const QByteArray& json);

// The newest full release of `packageId` above `currentVersion`, or none.
std::optional<ReleaseAsset> latestAbove(const QList<ReleaseAsset>& assets, const QString& packageId,
                                        const QString& currentVersion);

// A file name a feed may give: one plain path segment.
bool isSafeFileName(const QString& name);

}  // namespace ReleaseFeed

}  // namespace dunap::updater
