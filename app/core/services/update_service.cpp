/*
 * Runs the update cycle on top of an Updater: the library is brought up with the feed URL, a
 * one-off timer and a self-renewing periodic timer queue checks, a check downloads any newer
 * release with progress, and applying restarts the app. Each step changes flags and emits
 * changed() through _notify, which stays silent after dispose. Coroutines hold a QPointer to the
 * service and a copy of the updater, so they stop touching members once the service is destroyed
 * mid-await.
 */
#include "core/services/update_service.h"

#include <QDebug>
#include <QHostAddress>
#include <QPointer>
#include <QUrl>

#include "core/utils/async.h"
#include "core/utils/attempt.h"
#include "core/utils/errors.h"
#include "dunap/updater/update_manager.h"
#include "dunap/updater/updater.h"
#include "dunap_build_config.h"

using dunap::updater::AlreadyInitializedError;

namespace {

constexpr auto firstCheckDelay = std::chrono::seconds(5);
// 14400 s is 4 hours.
constexpr auto checkInterval = std::chrono::seconds(14400);

void print(const QString& line) {
    qDebug().noquote() << line;
}

bool isLoopbackUpdateHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

UpdateService::UpdateService(QObject* parent)
    : UpdateService(std::make_shared<dunap::updater::UpdateManager>(), Clock::system(), parent) {}

UpdateService::UpdateService(std::shared_ptr<dunap::updater::Updater> updater, Clock& clock,
                             QObject* parent)
    : QObject(parent),
      _updater(std::move(updater)),
      _clock(clock),
      _updateUrl(_resolveUpdateUrl()) {}

UpdateService::~UpdateService() {
    dispose();
}

QString UpdateService::_resolveUpdateUrl() {
    const QString builtIn = QStringLiteral(DUNAP_UPDATE_FEED_URL);
    const QString value = qEnvironmentVariable("DUNAP_UPDATE_URL").trimmed();
    if (value.isEmpty()) return builtIn;
    // Only a feed that cannot be read or changed on the way may choose what gets installed;
    // plain http is fine for a feed on this machine (local testing).
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool allowed = url.isValid() && !url.host().isEmpty() &&
                         (scheme == QLatin1String("https") ||
                          (scheme == QLatin1String("http") && isLoopbackUpdateHost(url.host())));
    if (allowed) return value;
    print(
        QStringLiteral("UpdateService: DUNAP_UPDATE_URL ignored (only https, or http to a loopback "
                       "host); using the built-in feed"));
    return builtIn;
}

void UpdateService::initialize() {
    // Initialisation runs detached; a check that starts before it is done initialises on its own.
    startDetached(_initVelopack());
    // Timer callbacks only queue the work, so a timer is never replaced while it fires.
    _firstCheckTimer = _clock.singleShot(firstCheckDelay, [this] {
        QMetaObject::invokeMethod(this, &UpdateService::_onFirstCheckTimer, Qt::QueuedConnection);
    });
    _startPeriodicTimer();
}

void UpdateService::_startPeriodicTimer() {
    _periodicTimer = _clock.singleShot(checkInterval, [this] {
        QMetaObject::invokeMethod(this, &UpdateService::_onPeriodicTimer, Qt::QueuedConnection);
    });
}

void UpdateService::_onFirstCheckTimer() {
    if (_disposed) return;
    startDetached(checkForUpdates());
}

void UpdateService::_onPeriodicTimer() {
    if (_disposed) return;
    // The next timer is armed before the check, so the interval does not depend on how long the
    // check takes; a check that overlaps a running one returns at once.
    _startPeriodicTimer();
    startDetached(checkForUpdates());
}

void UpdateService::_notify() {
    if (!_disposed) emit changed();
}

QCoro::Task<void> UpdateService::_initVelopack() {
    if (_initialised || _disposed) co_return;
    QPointer<UpdateService> self(this);
    const auto updater = _updater;
    const QString url = _updateUrl;
    try {
        bool alreadyUp = false;
        try {
            co_await updater->initialize(url);
        } catch (const AlreadyInitializedError&) {
            alreadyUp = true;  // the start hook brought the library up
        }
        // When the library was already up, only its feed URL is switched to this one.
        if (alreadyUp) co_await updater->setFeedUrl(url);
        // The service may have been destroyed during the await; members are not touched then.
        if (!self) co_return;
        _initialised = true;
        try {
            _currentVersion = updater->currentVersion();
        } catch (...) {
            print(QStringLiteral(
                      "UpdateService: Could not read current version (likely dev mode): ") +
                  currentExceptionText());
        }
        _notify();
    } catch (...) {
        print(QStringLiteral("UpdateService: initializeVelopack error: ") + currentExceptionText());
    }
}

QCoro::Task<void> UpdateService::checkForUpdates() {
    // Only one check runs at a time, and none after an update has been downloaded, since a ready
    // update waits for applyUpdatesAndRestart.
    if (_disposed || _isChecking || _isDownloading || _isUpdateReady) co_return;
    _isChecking = true;
    _errorMessage.reset();
    _notify();

    QPointer<UpdateService> self(this);
    const auto updater = _updater;
    std::optional<QString> failure;
    try {
        if (!_initialised) {
            co_await _initVelopack();
            if (!self) co_return;
        }
        // A null info means the feed has nothing newer.
        const auto info = co_await updater->getLatestUpdateInfo();
        if (!self) co_return;
        if (!info) {
            print(QStringLiteral("UpdateService: No updates available."));
        } else {
            _newVersion = info->targetFullRelease.version;
            print(QStringLiteral("UpdateService: New version available: ") + *_newVersion +
                  QStringLiteral(". Downloading..."));
            _notify();
            co_await _downloadUpdate();
            if (!self) co_return;
        }
    } catch (...) {
        // The text is kept and reported after the try block, where self is checked again before
        // any member is written.
        failure = currentExceptionText();
    }
    if (!self) co_return;
    if (failure) {
        print(QStringLiteral("UpdateService: checkForUpdates error: ") + *failure);
        _errorMessage = failure;
    }
    // Cleared on every path that still has the service, whether the check succeeded or failed.
    _isChecking = false;
    _notify();
}

QCoro::Task<void> UpdateService::_downloadUpdate() {
    if (_isDownloading || _disposed) co_return;
    _isDownloading = true;
    _downloadProgress = 0;
    _errorMessage.reset();
    _notify();

    QPointer<UpdateService> self(this);
    const auto updater = _updater;
    // A named listener: g++ 12 destroys a lambda temporary inside a co_await twice.
    dunap::updater::Updater::ProgressListener listener = [self](int percent) {
        // After dispose nobody listens any more; the download stops.
        if (!self || self->_disposed) return false;
        self->_downloadProgress = percent;
        self->_notify();
        return true;
    };
    // A failed result carries its text in error(); either way _isDownloading is cleared below.
    const auto downloaded = co_await attempt(updater->checkAndDownloadUpdates(std::move(listener)));
    if (!self) co_return;
    if (!downloaded) {
        print(QStringLiteral("UpdateService: Error downloading update: ") + downloaded.error());
        _errorMessage = downloaded.error();
    } else if (!_disposed) {
        _isUpdateReady = true;
        _downloadProgress = 100;
        print(QStringLiteral(
                  "UpdateService: Update downloaded and ready to apply. Target version: ") +
              _newVersion.value_or(QString()));
    }
    _isDownloading = false;
    _notify();
}

QCoro::Task<void> UpdateService::applyUpdatesAndRestart() {
    print(QStringLiteral("UpdateService: Applying updates and restarting..."));
    QPointer<UpdateService> self(this);
    const auto updater = _updater;
    const auto applied = co_await attempt(updater->applyUpdatesAndRestart());
    // Nothing more is done on success; a failure is printed and kept in errorMessage.
    if (!self || applied) co_return;
    print(QStringLiteral("UpdateService: Failed to apply updates and restart: ") + applied.error());
    _errorMessage = applied.error();
    _notify();
}

void UpdateService::dispose() {
    // Drops both timers; checks already queued see _disposed in their handlers and return.
    _disposed = true;
    _firstCheckTimer.reset();
    _periodicTimer.reset();
}
