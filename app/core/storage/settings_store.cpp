/*
 * Keeps typed settings in a SQLite key-value table and mirrors every row in memory, loaded once by
 * open(), so reads never touch the file. write() commits on the store's thread in its own
 * transaction. writeInBackground() queues jobs for a worker thread with a second connection, which
 * computes each job's changes from the file under the write lock and commits them. Results go
 * through `committed` into memory and then `applied`, where their `done` callbacks run, so memory
 * follows the file's commit order.
 */
#include "core/storage/settings_store.h"

#include <QAtomicInt>
#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QSqlError>
#include <QSqlQuery>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/utils/errors.h"

namespace {
// Gives each store a distinct Qt connection name, such as dunap-settings-0 and
// dunap-settings-0-writer.
QAtomicInt connectionCounter;

QString typeOf(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Bool:
            return QStringLiteral("bool");
        case QMetaType::Double:
            return QStringLiteral("double");
        case QMetaType::QStringList:
            return QStringLiteral("list");
        default:
            return QStringLiteral("string");
    }
}

// Example: the list {"a","b"} is saved as the text ["a","b"] and true as 1. Doubles and strings go
// to SQLite as they are.
QVariant encode(const QVariant& v) {
    if (v.typeId() == QMetaType::QStringList)
        return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(v.toStringList()))
                                     .toJson(QJsonDocument::Compact));
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
    return v;
}

// Inverse of encode() by type label. Raw 1 under "bool" gives true, and text that is no JSON array
// under "list" gives an empty list.
QVariant decode(const QString& type, const QVariant& raw) {
    if (type == QLatin1String("bool")) return raw.toInt() != 0;
    if (type == QLatin1String("double")) return raw.toDouble();
    if (type == QLatin1String("list")) {
        QStringList list;
        for (const QJsonArray items = QJsonDocument::fromJson(raw.toString().toUtf8()).array();
             const auto& item : items)
            list << item.toString();
        return list;
    }
    return raw.toString();
}

// Both connections wait for each other's transactions rather than fail at once.
void prepareConnection(QSqlDatabase& db) {
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA busy_timeout=5000"));
    q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
}

bool beginWrite(QSqlDatabase& db) {
    // IMMEDIATE: the write lock is taken (or waited for) here, never half-way through.
    QSqlQuery q(db);
    return q.exec(QStringLiteral("BEGIN IMMEDIATE"));
}

// The upserts and deletions of `changes`, inside the open transaction of `db`.
bool writeChanges(QSqlDatabase& db, const SettingsStore::Changes& changes) {
    // Both statements are prepared once and rebound for each change. The first failing statement
    // returns false, and the caller rolls back.
    QSqlQuery upsert(db);
    upsert.prepare(QStringLiteral(
        "INSERT INTO kv(key, type, value) VALUES(?, ?, ?) "
        "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value"));
    QSqlQuery del(db);
    del.prepare(QStringLiteral("DELETE FROM kv WHERE key = ?"));
    for (const auto& [key, value] : changes) {
        bool ok;
        if (value) {
            upsert.bindValue(0, key);
            upsert.bindValue(1, typeOf(*value));
            upsert.bindValue(2, encode(*value));
            ok = upsert.exec();
        } else {
            del.bindValue(0, key);
            ok = del.exec();
        }
        if (!ok) return false;
    }
    return true;
}
}  // namespace

struct SettingsStore::Writer {
    struct Finished {
        Changes changes;
        bool written = false;
        std::function<void(bool, const Changes&)> done;
    };

    SettingsStore& store;
    QString connectionName;
    QObject context;  // on the store's thread: where finished writes are handed back

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<BackgroundWrite> queue;
    bool busy = false;
    bool stopping = false;

    // Held across a commit and the publication of its result, so the store's own writes
    // find every earlier commit published.
    std::mutex resultsMutex;
    std::deque<Finished> committed;

    std::deque<Finished> applied;  // store's thread only: values in memory, `done` to run

    std::thread thread;

    Writer(SettingsStore& s, QString name) : store(s), connectionName(std::move(name)) {}

    // The database handle lives in the inner block so it is gone before removeDatabase(). If the
    // file did not open, jobs are still taken and reported as not written.
    void run() {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
            db.setDatabaseName(store._path);
            const bool open = db.open();
            if (open) {
                prepareConnection(db);
                // Checkpoints run after each write, outside the commit (see below).
                QSqlQuery q(db);
                q.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
            }
            for (;;) {
                BackgroundWrite job;
                {
                    std::unique_lock lock(mutex);
                    // Stopping breaks only once the queue is empty, so queued writes are still
                    // written first.
                    wake.wait(lock, [this] { return stopping || !queue.empty(); });
                    if (queue.empty()) break;
                    job = std::move(queue.front());
                    queue.pop_front();
                    // Set under the same lock as the pop, so finishBackgroundWrites() never sees
                    // an empty queue while a job is still being written.
                    busy = true;
                }
                writeOne(db, open, job);
                job = {};
                // Here rather than inside the commit, where the store's own writes would wait
                // for it; passive, so it waits for nobody either.
                if (open) {
                    QSqlQuery q(db);
                    q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
                }
                // Posted to `context`'s thread, the store's. If write() or
                // finishBackgroundWrites() has handled the result first, this call finds nothing
                // left.
                QMetaObject::invokeMethod(
                    &context, [s = &store] { s->_runFinishedWrites(); }, Qt::QueuedConnection);
                std::lock_guard lock(mutex);
                busy = false;
                idle.notify_all();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName);
    }

    void writeOne(QSqlDatabase& db, bool open, BackgroundWrite& job) {
        Finished result{{}, false, std::move(job.done)};
        try {
            // `prepare` runs before the transaction begins, so its work holds no lock. If it
            // throws, the job is reported not written.
            if (job.prepare) job.prepare();
            if (open && beginWrite(db)) {
                // Reads inside this job's transaction, so `changes` decides against what the file
                // holds now, not what memory held when the job was queued.
                const StoredValue stored = [&db](const QString& key) -> std::optional<QVariant> {
                    QSqlQuery q(db);
                    q.prepare(QStringLiteral("SELECT type, value FROM kv WHERE key = ?"));
                    q.bindValue(0, key);
                    if (!q.exec() || !q.next()) return std::nullopt;
                    return decode(q.value(0).toString(), q.value(1));
                };
                result.changes = job.changes ? job.changes(stored) : Changes();
                if (writeChanges(db, result.changes)) {
                    // The commit and its push happen under one lock. write() takes the file's
                    // write lock before this mutex, so every earlier commit is already queued for
                    // memory when it applies results; otherwise a committed but unpushed result
                    // could reach memory after a later store write.
                    std::lock_guard lock(resultsMutex);
                    result.written = db.commit();
                    if (!result.written) db.rollback();
                    committed.push_back(std::move(result));
                    return;
                }
                // The computed changes stay in `result` with written false, so memory ignores them
                // while `done` still sees them.
                db.rollback();
            }
        } catch (...) {
            if (db.isOpen()) db.rollback();
        }
        result.written = false;
        std::lock_guard lock(resultsMutex);
        committed.push_back(std::move(result));
    }
};

// Opens the store's connection in WAL mode, so the worker's connection can share the file. It then
// creates the table and loads every row. Any failure throws.
std::unique_ptr<SettingsStore> SettingsStore::open(const QString& path) {
    const QString name =
        QStringLiteral("dunap-settings-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    // Made before the connection opens, so a throw below destroys it, and its destructor removes
    // this connection name.
    std::unique_ptr<SettingsStore> store(new SettingsStore(name, path));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    if (!db.open())
        throw AppException(QStringLiteral("Cannot open settings store: ") + db.lastError().text());
    prepareConnection(db);
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    if (!q.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS kv(key TEXT PRIMARY KEY, type TEXT NOT NULL, value)")))
        throw AppException(QStringLiteral("Cannot prepare settings store: ") +
                           q.lastError().text());
    if (!q.exec(QStringLiteral("SELECT key, type, value FROM kv")))
        throw AppException(QStringLiteral("Cannot read settings store: ") + q.lastError().text());
    while (q.next())
        store->_values.insert(q.value(0).toString(), decode(q.value(1).toString(), q.value(2)));
    return store;
}

SettingsStore::SettingsStore(QString connectionName, QString path)
    : _connectionName(std::move(connectionName)), _path(std::move(path)) {}

SettingsStore::~SettingsStore() {
    // What is still queued is written before the store closes.
    stopWriter();
    {
        // Kept in a block so no handle is left when removeDatabase() runs.
        QSqlDatabase db = QSqlDatabase::database(_connectionName, false);
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(_connectionName);
}

// Each getter gives none for a missing key or one of another type; for example, a key set by
// setDouble() and read by getString() gives none.
std::optional<QString> SettingsStore::getString(const QString& key) const {
    auto it = _values.constFind(key);
    if (it == _values.constEnd() || it->typeId() != QMetaType::QString) return std::nullopt;
    return it->toString();
}

std::optional<bool> SettingsStore::getBool(const QString& key) const {
    auto it = _values.constFind(key);
    if (it == _values.constEnd() || it->typeId() != QMetaType::Bool) return std::nullopt;
    return it->toBool();
}

std::optional<double> SettingsStore::getDouble(const QString& key) const {
    auto it = _values.constFind(key);
    if (it == _values.constEnd() || it->typeId() != QMetaType::Double) return std::nullopt;
    return it->toDouble();
}

std::optional<QStringList> SettingsStore::getStringList(const QString& key) const {
    auto it = _values.constFind(key);
    if (it == _values.constEnd() || it->typeId() != QMetaType::QStringList) return std::nullopt;
    return it->toStringList();
}

bool SettingsStore::setString(const QString& key, const QString& value) {
    return put(key, value);
}
bool SettingsStore::setBool(const QString& key, bool value) {
    return put(key, value);
}
bool SettingsStore::setDouble(const QString& key, double value) {
    return put(key, value);
}
bool SettingsStore::setStringList(const QString& key, const QStringList& value) {
    return put(key, value);
}
bool SettingsStore::remove(const QString& key) {
    return write({{key, std::nullopt}});
}
bool SettingsStore::put(const QString& key, const QVariant& value) {
    return write({{key, value}});
}

// Returns false if the connection is closed, the lock is not had within the busy timeout, or a
// statement or the commit fails. Memory changes only after a commit, in the order given.
bool SettingsStore::write(const Changes& changes) {
    QSqlDatabase db = QSqlDatabase::database(_connectionName, false);
    if (!db.isOpen() || !beginWrite(db)) return false;
    // Holding the write lock: every background write the file took before this one reaches
    // memory first, so memory follows the file's order.
    _applyWrittenValues();
    if (!writeChanges(db, changes)) {
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        db.rollback();
        return false;
    }
    for (const auto& [key, value] : changes) {
        if (value) {
            _values.insert(key, *value);
        } else {
            _values.remove(key);
        }
    }
    return true;
}

void SettingsStore::writeInBackground(BackgroundWrite write) {
    // The worker starts with the first background write. `context` is created here, so finished
    // writes come back to the caller's thread.
    if (!_writer) {
        _writer = std::make_unique<Writer>(*this, _connectionName + QStringLiteral("-writer"));
        _writer->thread = std::thread([w = _writer.get()] { w->run(); });
    }
    {
        std::lock_guard lock(_writer->mutex);
        _writer->queue.push_back(std::move(write));
    }
    _writer->wake.notify_one();
}

// Waits until the worker is idle, then applies results and runs callbacks. It repeats while a
// callback has queued more.
void SettingsStore::finishBackgroundWrites() {
    if (!_writer) return;
    for (;;) {
        {
            std::unique_lock lock(_writer->mutex);
            _writer->idle.wait(lock, [w = _writer.get()] { return w->queue.empty() && !w->busy; });
        }
        _runFinishedWrites();
        // A `done` may have queued another write.
        std::lock_guard lock(_writer->mutex);
        if (_writer->queue.empty() && !_writer->busy) return;
    }
}

// The join lets the worker write everything queued. Those results reach memory, but their `done`
// callbacks are not run.
void SettingsStore::stopWriter() {
    if (!_writer) return;
    {
        std::lock_guard lock(_writer->mutex);
        _writer->stopping = true;
    }
    _writer->wake.notify_all();
    _writer->thread.join();
    _applyWrittenValues();  // memory still follows the file
    _writer.reset();
}

// Only committed results enter memory, in commit order. Every result, failed ones too, is queued
// for its `done`.
void SettingsStore::_applyWrittenValues() {
    if (!_writer) return;
    std::deque<Writer::Finished> finished;
    {
        std::lock_guard lock(_writer->resultsMutex);
        finished.swap(_writer->committed);
    }
    for (Writer::Finished& f : finished) {
        if (f.written) {
            for (const auto& [key, value] : f.changes) {
                if (value) {
                    _values.insert(key, *value);
                } else {
                    _values.remove(key);
                }
            }
        }
        _writer->applied.push_back(std::move(f));
    }
}

void SettingsStore::_runFinishedWrites() {
    _applyWrittenValues();
    while (_writer && !_writer->applied.empty()) {
        Writer::Finished f = std::move(_writer->applied.front());
        _writer->applied.pop_front();
        if (f.done) f.done(f.written, f.changes);
    }
}
