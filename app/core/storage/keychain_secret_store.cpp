#include "core/storage/keychain_secret_store.h"

#include <qt6keychain/keychain.h>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include "core/utils/async_event.h"
#include "core/utils/errors.h"

namespace {
void startJob(QKeychain::Job* job) {
    job->start();
}

// How a job's wait ended; shared with the job's connection, which outlives the waiting frame.
struct JobWait {
    AsyncEvent done;
    bool answered = false;
};

// Starts a job and waits for its answer or the time limit, whichever comes first. QCoro's
// signal awaiter with a time limit is not used: an answer already on its way when the limit
// fires reaches the awaiter after its frame is gone.
QCoro::Task<QKeychain::Job*> finish(QKeychain::Job* job, KeychainSecretStore::JobStarter start,
                                    std::chrono::milliseconds timeout) {
    job->setAutoDelete(false);
    auto wait = std::make_shared<JobWait>();
    const QMetaObject::Connection answer =
        QObject::connect(job, &QKeychain::Job::finished, job, [wait] {
            wait->answered = true;
            wait->done.set();
        });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &limit, [wait] { wait->done.set(); });
    limit.start(timeout);
    start(job);
    co_await wait->done;
    QObject::disconnect(answer);
    if (!wait->answered) {
        // The backend (libsecret on the GLib loop) still holds the job and calls it back when
        // it answers, however late: the job frees itself then, never before.
        job->setAutoDelete(true);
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

bool KeychainSecretStore::sessionBusMayAnswer(const QProcessEnvironment& environment) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Where GLib and libdbus look for the session bus, in their order.
    if (!environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).isEmpty()) return true;
    QString runtimeDir = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (runtimeDir.isEmpty()) {
        // GLib's stand-in for a missing runtime folder is the cache folder.
        runtimeDir = environment.value(QStringLiteral("XDG_CACHE_HOME"));
        if (runtimeDir.isEmpty())
            runtimeDir = environment.value(QStringLiteral("HOME")) + QStringLiteral("/.cache");
    }
    if (QFileInfo::exists(runtimeDir + QStringLiteral("/bus"))) return true;
    // libdbus starts its own from where it was installed, GLib from the path.
    if (QFileInfo(QStringLiteral("/usr/bin/dbus-launch")).isExecutable()) return true;
    const QStringList path =
        environment.value(QStringLiteral("PATH")).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    return !path.isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("dbus-launch"), path).isEmpty();
#else
    Q_UNUSED(environment);
    return true;
#endif
}

namespace {
AppException noSessionBus() {
    return AppException(QStringLiteral("no session bus, the keychain cannot be reached"));
}
}  // namespace

QCoro::Task<std::optional<QString>> UnreachableKeychain::read(const QString&) {
    throw noSessionBus();
    co_return std::nullopt;
}

QCoro::Task<void> UnreachableKeychain::write(const QString&, const QString&) {
    throw noSessionBus();
    co_return;
}

QCoro::Task<void> UnreachableKeychain::remove(const QString&) {
    throw noSessionBus();
    co_return;
}
