#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

// The platform key-value store: one SQLite table kv(key, type, value) in WAL mode. Every row
// is loaded into memory at open; getters read memory and setters write through.
class SettingsStore {
  public:
    // Throws AppException when the file cannot be opened.
    static std::unique_ptr<SettingsStore> open(const QString& path);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    bool contains(const QString& key) const { return _values.contains(key); }
    QVariant value(const QString& key) const { return _values.value(key); }
    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;
    QStringList keys() const { return _values.keys(); }

    bool setString(const QString& key, const QString& value);
    bool setBool(const QString& key, bool value);
    bool setDouble(const QString& key, double value);
    bool setStringList(const QString& key, const QStringList& value);
    bool remove(const QString& key);
    // Several writes that land together or not at all.
    bool write(const QList<std::pair<QString, std::optional<QVariant>>>& changes);

    QString path() const { return _path; }

  private:
    SettingsStore(QString connectionName, QString path);
    bool put(const QString& key, const QVariant& value);

    QString _connectionName;
    QString _path;
    QHash<QString, QVariant> _values;
};
