#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "dunap/updater/updater.h"

// An updater whose feed, download and apply the test drives step by step.
class FakeUpdater : public QObject, public dunap::updater::Updater {
    Q_OBJECT
  public:
    using UpdateInfo = dunap::updater::UpdateInfo;

    // What the next calls do.
    enum class InitMode { Fresh, AlreadyInitialized, Fails };
    InitMode initMode = InitMode::Fresh;
    std::optional<QString> versionError;  // currentVersion throws this
    QString version = QStringLiteral("1.1.14+8");
    bool holdChecks = false;            // checks wait for releaseCheck()
    std::optional<QString> nextUpdate;  // version the feed offers, none = up to date
    std::optional<QString> checkError;  // checks fail with this
    std::optional<QString> applyError;

    // What happened.
    int initializeCalls = 0;
    int setFeedCalls = 0;
    int checkCalls = 0;
    int downloadCalls = 0;
    int applyCalls = 0;
    QString feedUrl;
    bool listenerStopped = false;  // the service returned false from its listener
    bool downloading() const { return _listener != nullptr; }

    // Drives a running download. False when the service stopped listening.
    bool emitProgress(int percent);
    void finishDownload();
    void failDownload(const QString& error);
    void releaseCheck();

    QCoro::Task<void> initialize(QString feedUrl) override;
    QCoro::Task<void> setFeedUrl(QString feedUrl) override;
    QString currentVersion() override;
    QCoro::Task<std::optional<UpdateInfo>> getLatestUpdateInfo() override;
    QCoro::Task<void> checkAndDownloadUpdates(ProgressListener onProgress) override;
    QCoro::Task<void> applyUpdatesAndRestart() override;

  signals:
    void checkReleased();
    void downloadEnded();

  private:
    std::unique_ptr<ProgressListener> _listener;
    std::optional<QString> _downloadError;
};
