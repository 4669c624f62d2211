/*
 * Declares the QObject that holds the interface locale, the current and English message tables and
 * Qt's translator. Lookups go through t() and translateError(), and changed() is emitted after
 * each load.
 */
#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTranslator>
#include <memory>
#include <optional>
#include <utility>

class StorageService;

// Placeholder values, applied in this order.
using TextParams = QList<std::pair<QString, QString>>;

// The interface language and its message tables; notifies on a language change.
class AppLocalizations : public QObject {
    Q_OBJECT
  public:
    // Storage may be null: the locale is then never persisted, and initialize uses "fa".
    explicit AppLocalizations(StorageService* storage, QObject* parent = nullptr);

    // The tables start empty, so until this runs t() returns keys unchanged.
    QCoro::Task<void> initialize();
    QString t(const QString& key, const TextParams& params = {}) const;
    QCoro::Task<void> setLocale(const QLocale& locale);
    bool isRtl() const;
    Qt::LayoutDirection textDirection() const {
        return isRtl() ? Qt::RightToLeft : Qt::LeftToRight;
    }
    QString translateError(const QString& error) const;
    QLocale locale() const { return _locale; }
    QString languageCode() const;

  signals:
    void changed();

  private:
    void _loadStrings();
    void _loadQtTranslations();
    // Static, so it reads only the table it is handed and none of the object's state.
    static std::optional<QJsonValue> _resolveDottedKey(const QJsonObject& table,
                                                       const QString& key);

    // Not owned; it must outlive this object whenever it is non-null.
    StorageService* _storage;
    QLocale _locale;
    QJsonObject _current;
    QJsonObject _english;
    std::unique_ptr<QTranslator> _qtTranslator;  // Qt's own texts in the current language
};
