#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace dunap::updater {

// One package of the release feed.
struct ReleaseAsset {
    QString packageId;
    QString version;
    QString type;  // "Full"
    QString fileName;
    qint64 size = 0;
    QString sha256;  // lower-case hex
};

// What the feed offers beyond the installed version.
struct UpdateInfo {
    ReleaseAsset targetFullRelease;
};

// Failures of the updater; what() is the text shown to the user.
class UpdaterError : public std::runtime_error {
  public:
    explicit UpdaterError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The library was already brought up (the start hook does that); set the feed alone.
class AlreadyInitializedError : public UpdaterError {
  public:
    AlreadyInitializedError()
        : UpdaterError(QStringLiteral("The updater library must not be initialized twice")) {}
};

// The updater framework as the update service uses it. Tests drive the service through a fake.
class Updater {
  public:
    // Receives each progress value (0..100); returning false stops the download.
    using ProgressListener = std::function<bool(int percent)>;

    virtual ~Updater() = default;

    // Brings the library up, then takes the feed address. Throws AlreadyInitializedError
    // when the library is already up.
    virtual QCoro::Task<void> initialize(QString feedUrl) = 0;
    virtual QCoro::Task<void> setFeedUrl(QString feedUrl) = 0;
    // The installed version; throws when it cannot be told.
    virtual QString currentVersion() = 0;
    // The newest full release above the installed version, or none.
    virtual QCoro::Task<std::optional<UpdateInfo>> getLatestUpdateInfo() = 0;
    // Downloads the newest release (checking the feed first when no check found one) and
    // verifies it. Ends normally when the listener stopped it; throws on any failure.
    virtual QCoro::Task<void> checkAndDownloadUpdates(ProgressListener onProgress) = 0;
    // Installs the downloaded release and restarts into it; on success the process ends.
    virtual QCoro::Task<void> applyUpdatesAndRestart() = 0;
};

}  // namespace dunap::updater
