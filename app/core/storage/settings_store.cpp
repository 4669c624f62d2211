#include "core/storage/settings_store.h"

#include <QAtomicInt>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

#include "core/utils/errors.h"

namespace {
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

QVariant encode(const QVariant& v) {
    if (v.typeId() == QMetaType::QStringList)
        return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(v.toStringList()))
                                     .toJson(QJsonDocument::Compact));
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
    return v;
}

QVariant decode(const QString& type, const QVariant& raw) {
    if (type == QLatin1String("bool")) return raw.toInt() != 0;
    if (type == QLatin1String("double")) return raw.toDouble();
    if (type == QLatin1String("list")) {
        QStringList list;
        for (const auto& item : QJsonDocument::fromJson(raw.toString().toUtf8()).array())
            list << item.toString();
        return list;
    }
    return raw.toString();
}
}  // namespace

std::unique_ptr<SettingsStore> SettingsStore::open(const QString& path) {
    const QString name =
        QStringLiteral("dunap-settings-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    std::unique_ptr<SettingsStore> store(new SettingsStore(name, path));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    if (!db.open())
        throw AppException(QStringLiteral("Cannot open settings store: ") + db.lastError().text());
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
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
    {
        QSqlDatabase db = QSqlDatabase::database(_connectionName, false);
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(_connectionName);
}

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

bool SettingsStore::write(const QList<std::pair<QString, std::optional<QVariant>>>& changes) {
    QSqlDatabase db = QSqlDatabase::database(_connectionName, false);
    if (!db.isOpen() || !db.transaction()) return false;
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
        if (!ok) {
            db.rollback();
            return false;
        }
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
