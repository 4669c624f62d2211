/*
 * Declares the update service, whose state is read through the getters and refreshed whenever
 * changed() fires. A caller constructs it, calls initialize() once to start the first check and
 * the periodic timer, and may call checkForUpdates or applyUpdatesAndRestart; dispose stops
 * further work and the destructor calls it too.
 */
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "core/utils/clock.h"

namespace dunap::updater {
class Updater;
}

// The update state: checks the release feed 5 s after start and then every 4 hours,
// downloads a newer version at once with progress, and applies it and restarts on request.
class UpdateService : public QObject {
    Q_OBJECT
  public:
    // The real updater and the process clock.
    explicit UpdateService(QObject* parent = nullptr);
    // The clock is stored as a reference, so it must outlive the service.
    UpdateService(std::shared_ptr<dunap::updater::Updater> updater, Clock& clock,
                  QObject* parent = nullptr);
    ~UpdateService() override;

    void initialize();
    QCoro::Task<void> checkForUpdates();
    QCoro::Task<void> applyUpdatesAndRestart();
    void dispose();

    const QString& updateUrl() const { return _updateUrl; }
    bool isChecking() const { return _isChecking; }
    bool isDownloading() const { return _isDownloading; }
    bool isUpdateReady() const { return _isUpdateReady; }
    int downloadProgress() const { return _downloadProgress; }
    const std::optional<QString>& currentVersion() const { return _currentVersion; }
    const std::optional<QString>& newVersion() const { return _newVersion; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }

  signals:
    void changed();

  private slots:
    void _onFirstCheckTimer();
    void _onPeriodicTimer();

  private:
    static QString _resolveUpdateUrl();
    QCoro::Task<void> _initVelopack();
    QCoro::Task<void> _downloadUpdate();
    void _startPeriodicTimer();
    void _notify();

    std::shared_ptr<dunap::updater::Updater> _updater;
    Clock& _clock;
    // Fixed at construction, from DUNAP_UPDATE_URL when that passes the checks, else the built-in
    // feed.
    const QString _updateUrl;
    std::unique_ptr<Clock::Timer> _firstCheckTimer;
    std::unique_ptr<Clock::Timer> _periodicTimer;
    bool _disposed = false;
    bool _initialised = false;
    bool _isChecking = false;
    bool _isDownloading = false;
    bool _isUpdateReady = false;
    // Reset to 0 when a download starts and set to 100 once the update is ready.
    int _downloadProgress = 0;
    std::optional<QString> _currentVersion;
    std::optional<QString> _newVersion;
    // Cleared when a check or a download starts.
    std::optional<QString> _errorMessage;
};
