/*
 * Implements the test-driven updater: each call bumps its counter, then throws the scripted error
 * or records or returns the scripted result. A check parks on checkReleased while holdChecks is
 * set, and every download parks on downloadEnded. The test must call releaseCheck, finishDownload
 * or failDownload to let them finish.
 */
#include "support/fake_updater.h"

#include <QCoroSignal>

using dunap::updater::AlreadyInitializedError;
using dunap::updater::UpdaterError;

bool FakeUpdater::emitProgress(int percent) {
    if (!_listener) return false;
    // A false return from the listener sets listenerStopped; with no running download this returns
    // false without calling anything.
    const bool listening = (*_listener)(percent);
    if (!listening) listenerStopped = true;
    return listening;
}

void FakeUpdater::finishDownload() {
    // Clears an earlier failDownload message, so a finished download never throws a stale error.
    _downloadError.reset();
    emit downloadEnded();
}

void FakeUpdater::failDownload(const QString& error) {
    _downloadError = error;
    emit downloadEnded();
}

void FakeUpdater::releaseCheck() {
    emit checkReleased();
}

QCoro::Task<void> FakeUpdater::initialize(QString url) {
    ++initializeCalls;
    // A throwing initialization leaves feedUrl as it was.
    if (initMode == InitMode::AlreadyInitialized) throw AlreadyInitializedError();
    if (initMode == InitMode::Fails) throw UpdaterError(QStringLiteral("library missing"));
    feedUrl = url;
    co_return;
}

QCoro::Task<void> FakeUpdater::setFeedUrl(QString url) {
    ++setFeedCalls;
    feedUrl = url;
    co_return;
}

QString FakeUpdater::currentVersion() {
    if (versionError) throw UpdaterError(*versionError);
    return version;
}

QCoro::Task<std::optional<FakeUpdater::UpdateInfo>> FakeUpdater::getLatestUpdateInfo() {
    ++checkCalls;
    if (holdChecks) co_await qCoro(this, &FakeUpdater::checkReleased);
    if (checkError) throw UpdaterError(*checkError);
    if (!nextUpdate) co_return std::nullopt;
    UpdateInfo info;
    info.targetFullRelease.version = *nextUpdate;
    co_return info;
}

QCoro::Task<void> FakeUpdater::checkAndDownloadUpdates(ProgressListener onProgress) {
    ++downloadCalls;
    // The listener exists only while the download waits, which is what downloading() reports.
    _listener = std::make_unique<ProgressListener>(std::move(onProgress));
    co_await qCoro(this, &FakeUpdater::downloadEnded);
    // Dropped before any throw, so downloading() is false after a failure as well.
    _listener.reset();
    if (_downloadError) throw UpdaterError(*_downloadError);
}

QCoro::Task<void> FakeUpdater::applyUpdatesAndRestart() {
    ++applyCalls;
    if (applyError) throw UpdaterError(*applyError);
    co_return;
}
