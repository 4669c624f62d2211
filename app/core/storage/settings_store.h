#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

// The platform key-value store: one SQLite table kv(key, type, value) in WAL mode. Every row
// is loaded into memory at open; getters read memory and setters write through.
class SettingsStore {
  public:
    using Changes = QList<std::pair<QString, std::optional<QVariant>>>;  // none removes the key
    // The value the file holds for a key, read inside a background write's transaction.
    using StoredValue = std::function<std::optional<QVariant>(const QString& key)>;

    // A write whose slow part runs on the store's writer thread, over an SQLite connection of
    // its own (WAL lets it write while this thread reads). `prepare` runs there first, outside
    // any transaction; `changes` runs there inside the transaction that writes what it yields.
    // On this thread the in-memory values follow in the order the file took the writes, then
    // `done` runs with the changes and whether they were written.
    struct BackgroundWrite {
        std::function<void()> prepare;
        std::function<Changes(const StoredValue& stored)> changes;
        std::function<void(bool written, const Changes& changes)> done;
    };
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
    bool write(const Changes& changes);

    // Background writes run one at a time in the order given; nothing is written for them
    // before this returns.
    void writeInBackground(BackgroundWrite write);
    // Returns once every background write given so far (and any its `done` gave) is written
    // and its `done` has run. Each write waits at most the busy time-out for the file.
    void finishBackgroundWrites();
    // Writes every queued background write and ends the writer thread; no `done` runs (for a
    // process that ends without tearing down, nobody is left to be told). A later background
    // write starts a new writer.
    void stopWriter();

    QString path() const { return _path; }

  private:
    struct Writer;
    SettingsStore(QString connectionName, QString path);
    bool put(const QString& key, const QVariant& value);
    void _applyWrittenValues();
    void _runFinishedWrites();

    QString _connectionName;
    QString _path;
    QHash<QString, QVariant> _values;
    std::unique_ptr<Writer> _writer;  // made at the first background write
};
