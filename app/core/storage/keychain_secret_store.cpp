#include "core/storage/keychain_secret_store.h"

#include <qt6keychain/keychain.h>
#include <QCoroSignal>
#include <QPointer>
#include <QTimer>

#include "core/utils/errors.h"

namespace {
void startJob(QKeychain::Job* job) {
    job->start();
}

// Runs a started job and waits for it or the time limit, whichever comes first.
QCoro::Task<QKeychain::Job*> finish(QKeychain::Job* job, KeychainSecretStore::JobStarter start,
                                    std::chrono::milliseconds timeout) {
    QPointer<QKeychain::Job> guard(job);
    job->setAutoDelete(false);
    start(job);
    auto result = co_await qCoro(job, &QKeychain::Job::finished, timeout);
    if (!result || !guard) {
        // The backend (libsecret on the GLib loop) still holds the job and calls it back when
        // it answers, however late: the job frees itself then, never before.
        if (guard) guard->setAutoDelete(true);
        throw AppException(QStringLiteral("keychain did not answer"));
    }
    co_return job;
}
}  // namespace

KeychainSecretStore::KeychainSecretStore(QString serviceName, std::chrono::milliseconds timeout,
                                         JobStarter start)
    : _service(std::move(serviceName)), _timeout(timeout), _start(std::move(start)) {
    if (!_start) _start = &startJob;
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(const QString& key) {
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(key);
    co_await finish(job, _start, _timeout);
    const auto error = job->error();
    const QString value = job->textData();
    const QString message = job->errorString();
    job->deleteLater();
    if (error == QKeychain::EntryNotFound) co_return std::nullopt;
    if (error != QKeychain::NoError) throw AppException(message);
    co_return value;
}

QCoro::Task<void> KeychainSecretStore::write(const QString& key, const QString& value) {
    auto* job = new QKeychain::WritePasswordJob(_service);
    job->setKey(key);
    job->setTextData(value);
    co_await finish(job, _start, _timeout);
    const auto error = job->error();
    const QString message = job->errorString();
    job->deleteLater();
    if (error != QKeychain::NoError) throw AppException(message);
}

QCoro::Task<void> KeychainSecretStore::remove(const QString& key) {
    auto* job = new QKeychain::DeletePasswordJob(_service);
    job->setKey(key);
    co_await finish(job, _start, _timeout);
    const auto error = job->error();
    const QString message = job->errorString();
    job->deleteLater();
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        throw AppException(message);
}
