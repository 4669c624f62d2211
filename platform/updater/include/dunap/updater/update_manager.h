#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "dunap/updater/installation.h"
#include "dunap/updater/updater.h"

class QNetworkAccessManager;

namespace dunap::updater {

struct UpdateManagerOptions {
    // None: the installation the running program belongs to, if any.
    std::optional<Installation> installation;
    QString packageId = QStringLiteral("Dunap");
    // Empty: the version this program was built as.
    QString currentVersion;
    // Starts the updated program; false when it could not be started.
    std::function<bool(const QString& program)> launch;
    // Ends this process after the updated program started.
    std::function<void()> exit;
};

// The updater over the network: reads the release feed in the folder the feed address names,
// downloads the package into the installation's packages folder while hashing it, keeps it
// only when size and SHA-256 match the feed, and installs it by swapping the `current` link.
class UpdateManager : public Updater {
  public:
    explicit UpdateManager(UpdateManagerOptions options = {});
    ~UpdateManager() override;

    QCoro::Task<void> initialize(QString feedUrl) override;
    QCoro::Task<void> setFeedUrl(QString feedUrl) override;
    QString currentVersion() override;
    QCoro::Task<std::optional<UpdateInfo>> getLatestUpdateInfo() override;
    QCoro::Task<void> checkAndDownloadUpdates(ProgressListener onProgress) override;
    QCoro::Task<void> applyUpdatesAndRestart() override;

  private:
    struct Downloaded {
        ReleaseAsset asset;
        QString path;
    };

    const Installation& _requireInstallation() const;

    UpdateManagerOptions _options;
    std::unique_ptr<QNetworkAccessManager> _network;
    QString _feedUrl;
    std::optional<UpdateInfo> _latest;
    std::optional<Downloaded> _downloaded;
};

}  // namespace dunap::updater
