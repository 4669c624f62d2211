#include "core/storage/keychain_secret_store.h"

#include <qt6keychain/keychain.h>
#include <QCoroSignal>
#include <QPointer>
#include <QTimer>

#include "core/utils/errors.h"

namespace {
// Runs a started job and waits for it or the time limit, whichever comes first.
QCoro::Task<QKeychain::Job*> finish(QKeychain::Job* job, std::chrono::milliseconds timeout) {
    QPointer<QKeychain::Job> guard(job);
    job->setAutoDelete(false);
    job->start();
    auto result = co_await qCoro(job, &QKeychain::Job::finished, timeout);
    if (!result || !guard) {
        if (guard) guard->deleteLater();
        throw AppException(QStringLiteral("keychain did not answer"));
    }
    co_return job;
}
}  // namespace

KeychainSecretStore::KeychainSecretStore(QString serviceName, std::chrono::milliseconds timeout)
    : _service(std::move(serviceName)), _timeout(timeout) {}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(const QString& key) {
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(key);
    co_await finish(job, _timeout);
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
    co_await finish(job, _timeout);
    const auto error = job->error();
    const QString message = job->errorString();
    job->deleteLater();
    if (error != QKeychain::NoError) throw AppException(message);
}

QCoro::Task<void> KeychainSecretStore::remove(const QString& key) {
    auto* job = new QKeychain::DeletePasswordJob(_service);
    job->setKey(key);
    co_await finish(job, _timeout);
    const auto error = job->error();
    const QString message = job->errorString();
    job->deleteLater();
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        throw AppException(message);
}
