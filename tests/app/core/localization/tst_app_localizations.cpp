/*
 * Tests AppLocalizations against locale tables written into a temporary assets folder. The tests
 * cover flat and nested key lookup, fallback from fa to en, placeholder substitution, the first
 * language chosen from stored settings, switching locale, Qt's own texts and the translation of
 * server error codes. initTestCase points Assets at the folder and opens one storage service for
 * all tests. init rewrites the en, fa and de tables before each test, so a test that overwrites a
 * table cannot affect the next. loaded sets or removes the stored locale and then returns a
 * freshly initialized instance.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "core/localization/app_localizations.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "core/storage/storage_service.h"
#include "core/utils/assets.h"
#include "support/async_test.h"
#include "support/test_environment.h"

// Registers TextParams so it can serve as a column in data-driven rows.
Q_DECLARE_METATYPE(TextParams)

namespace {
// Matches errorKeys by index, and translateError_data pairs the two lists, so both must keep the
// same order and length.
const QStringList errorCodes = {
    "AUTH_CREDENTIALS_REQUIRED", "AUTH_INVALID_CREDENTIALS", "AUTH_USERNAME_REQUIRED",
    "AUTH_EMAIL_INVALID", "AUTH_PASSWORD_TOO_SHORT", "AUTH_USERNAME_TAKEN", "AUTH_EMAIL_TAKEN",
    "AUTH_USER_NOT_FOUND", "AUTH_RESET_CODE_REQUIRED", "AUTH_RESET_CODE_INVALID",
    "AUTH_RESET_CODE_EXPIRED", "AUTH_PHONE_NUMBER_REQUIRED", "AUTH_PHONE_NUMBER_INVALID",
    "AUTH_PHONE_NUMBER_TAKEN", "AUTH_OTP_CODE_REQUIRED", "AUTH_OTP_CODE_INVALID",
    "AUTH_OTP_CODE_EXPIRED", "AUTH_DAILY_OTP_LIMIT_EXCEEDED", "AUTH_CAPTCHA_REQUIRED",
    "AUTH_CAPTCHA_INVALID", "AUTH_CAPTCHA_EXPIRED",
    // The community's codes, shown by the server and invitation screens.
    "ALREADY_MEMBER", "USER_NOT_FOUND", "SERVER_FORBIDDEN", "INVITATION_EXPIRED",
    "SERVER_OWNER_CANNOT_LEAVE"};
const QStringList errorKeys = {"auth.credentialsRequired", "auth.invalidCredentials",
                               "auth.usernameRequired",    "auth.emailInvalid",
                               "auth.passwordTooShort",    "auth.usernameTaken",
                               "auth.emailTaken",          "auth.userNotFound",
                               "auth.resetCodeRequired",   "auth.resetCodeInvalid",
                               "auth.resetCodeExpired",    "auth.phoneRequired",
                               "auth.phoneInvalid",        "auth.phoneTaken",
                               "auth.otpCodeRequired",     "auth.otpCodeInvalid",
                               "auth.otpCodeExpired",      "auth.dailyOtpLimitExceeded",
                               "auth.captchaRequired",     "auth.captchaInvalid",
                               "auth.captchaExpired",      "errors.alreadyMember",
                               "errors.userNotFound",      "errors.serverForbidden",
                               "errors.invitationExpired", "errors.serverOwnerCannotLeave"};
}  // namespace

class TestAppLocalizations : public QObject {
    Q_OBJECT

    QTemporaryDir _assets;
    // Holds the settings database, which lasts for the whole test case.
    QTemporaryDir _data;
    std::unique_ptr<StorageService> _storage;

    // A QVERIFY failure returns only from this helper. The test is still marked failed, but its
    // body keeps running.
    void writeTable(const QString& name, const QByteArray& json) {
        QDir().mkpath(_assets.filePath(QStringLiteral("assets/locales")));
        QFile file(_assets.filePath(QStringLiteral("assets/locales/") + name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }

    // A null string (QString()) removes the stored locale to test the default, while any other
    // value, even an empty one, is stored.
    std::unique_ptr<AppLocalizations> loaded(const QString& storedCode) {
        if (storedCode.isNull())
            _storage->settings().remove(StorageKeys::locale);
        else
            _storage->settings().setString(StorageKeys::locale, storedCode);
        auto l10n = std::make_unique<AppLocalizations>(_storage.get());
        runTask(l10n->initialize());
        return l10n;
    }

  private slots:
    void initTestCase() {
        Assets::setRootDirForTesting(_assets.path());
        StorageService::Options options;
        options.databasePath = _data.filePath(QStringLiteral("settings.sqlite3"));
        options.secrets = std::make_shared<MemorySecretStore>();
        _storage = runTask(StorageService::init(options));
    }

    // en holds both a flat "a.b" and a nested a.b to test which one wins. Each error key gets the
    // value "T " plus the key, and every entry starts with a comma so the entries can follow
    // "nothing":null inside the object.
    void init() {
        QByteArray errors;
        for (const QString& key : errorKeys)
            errors += ",\"" + key.toUtf8() + "\":\"T " + key.toUtf8() + '"';
        writeTable(QStringLiteral("en.json"),
                   "{\"a.b\":\"flat\",\"a\":{\"b\":\"nested\",\"c\":\"only nested\"},"
                   "\"group\":{\"inner\":{\"leaf\":\"Leaf\"}},"
                   "\"both\":\"English both\",\"onlyEn\":\"English only\","
                   "\"greet\":\"Hello {name}, you have {count}\","
                   "\"twice\":\"{x}-{x}\",\"partial\":\"{0} and {missing}\","
                   "\"number\":5,\"fraction\":0.1,\"nothing\":null" +
                       errors + "}");
        // fa defines "both" and "onlyFa" but not "onlyEn", which lets the rows show fallback to
        // en.
        writeTable(QStringLiteral("fa.json"),
                   "{\"both\":\"\xd9\x87\xd8\xb1 \xd8\xaf\xd9\x88\",\"onlyFa\":\"farsi only\"}");
        // de is written so the test can show that a table outside the shipped languages is not
        // loaded.
        writeTable(QStringLiteral("de.json"), "{\"both\":\"Deutsch\"}");
    }

    void cleanupTestCase() { Assets::setRootDirForTesting(QString()); }

    void t_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<TextParams>("params");
        QTest::addColumn<QString>("expected");
        const TextParams none;
        // An unknown key returns unchanged, and no placeholder is replaced in it.
        QTest::newRow("missing key gives the key, nothing replaced")
            << "en"
            << "nowhere.{name}" << TextParams{{"name", "x"}} << "nowhere.{name}";
        QTest::newRow("flat key beats the nested path") << "en"
                                                        << "a.b" << none << "flat";
        QTest::newRow("nested path beside a flat key") << "en"
                                                       << "a.c" << none << "only nested";
        QTest::newRow("deep nested path") << "en"
                                          << "group.inner.leaf" << none << "Leaf";
        // A path that reaches a text before its last segment does not resolve, so the key comes
        // back.
        QTest::newRow("path through a text") << "en"
                                             << "both.more" << none << "both.more";
        QTest::newRow("fa text") << "fa"
                                 << "both" << none << QString::fromUtf8("هر دو");
        QTest::newRow("fa falls back to en") << "fa"
                                             << "onlyEn" << none << "English only";
        QTest::newRow("en does not fall back to fa") << "en"
                                                     << "onlyFa" << none << "onlyFa";
        // Substitution makes one pass, so "{count}" put in by name is not replaced again.
        QTest::newRow("single pass: a value holding another placeholder")
            << "en"
            << "greet" << TextParams{{"name", "{count}"}, {"count", "3"}}
            << "Hello {count}, you have 3";
        QTest::newRow("every occurrence") << "en"
                                          << "twice" << TextParams{{"x", "7"}} << "7-7";
        QTest::newRow("placeholder without parameter stays")
            << "en"
            << "partial" << TextParams{{"0", "1.2.0"}} << "1.2.0 and {missing}";
        // Values that are not strings come back in text form, and JSON null comes back as "null".
        QTest::newRow("a number's text form") << "en"
                                              << "number" << none << "5";
        QTest::newRow("a fraction in its shortest form") << "en"
                                                         << "fraction" << none << "0.1";
        QTest::newRow("a null entry") << "en"
                                      << "nothing" << none << "null";
    }

    void t() {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(TextParams, params);
        QFETCH(QString, expected);
        // Each row builds its own instance, so switching locale in one row cannot change another.
        auto l10n = loaded(language);
        QCOMPARE(l10n->t(key, params), expected);
    }

    void initialLanguage_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<QString>("both");
        // With no stored locale the language is fa, with right-to-left direction.
        QTest::newRow("nothing stored: fa")
            << QString() << "fa" << true << QString::fromUtf8("هر دو");
        QTest::newRow("en") << "en"
                            << "en" << false << "English both";
        // A table beside the two shipped ones is never read; English serves.
        QTest::newRow("de is not an asset path") << "de"
                                                 << "de" << false << "English both";
    }

    void initialLanguage() {
        QFETCH(QString, stored);
        QFETCH(QString, language);
        QFETCH(bool, rtl);
        QFETCH(QString, both);
        auto l10n = loaded(stored);
        QCOMPARE(l10n->languageCode(), language);
        QCOMPARE(l10n->isRtl(), rtl);
        QCOMPARE(l10n->textDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        QCOMPARE(l10n->t(QStringLiteral("both")), both);
    }

    // fa is not valid JSON and en is an array rather than an object. Neither table can be used, so
    // even a key with an English entry returns itself.
    void brokenTablesGiveKeys() {
        writeTable(QStringLiteral("fa.json"), "{not json");
        writeTable(QStringLiteral("en.json"), "[\"an array\"]");
        auto l10n = loaded(QStringLiteral("fa"));
        QCOMPARE(l10n->t(QStringLiteral("both")), QStringLiteral("both"));
        QCOMPARE(l10n->t(QStringLiteral("onlyEn")), QStringLiteral("onlyEn"));
    }

    void setLocaleWithTheCurrentLocaleDoesNothing() {
        auto l10n = loaded(QStringLiteral("fa"));
        QSignalSpy changed(l10n.get(), &AppLocalizations::changed);
        // Mark the store and the table, so a write or a reload would show.
        QVERIFY(_storage->settings().setString(StorageKeys::locale, QStringLiteral("marker")));
        writeTable(QStringLiteral("fa.json"), "{\"both\":\"reloaded\"}");
        runTask(l10n->setLocale(QLocale(QStringLiteral("fa"))));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(_storage->getLocale(), QStringLiteral("marker"));
        QCOMPARE(l10n->t(QStringLiteral("both")), QString::fromUtf8("هر دو"));
    }

    void setLocaleSwitchesStoresAndNotifies() {
        auto l10n = loaded(QStringLiteral("fa"));
        QSignalSpy changed(l10n.get(), &AppLocalizations::changed);
        runTask(l10n->setLocale(QLocale(QStringLiteral("en"))));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(_storage->getLocale(), QStringLiteral("en"));
        QCOMPARE(l10n->t(QStringLiteral("both")), QStringLiteral("English both"));
        QCOMPARE(l10n->isRtl(), false);
        runTask(l10n->setLocale(QLocale(QStringLiteral("fa"))));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(_storage->getLocale(), QStringLiteral("fa"));
        QCOMPARE(l10n->isRtl(), true);
    }

    // Checks that Qt's own translation follows the language. The Persian text is captured at run
    // time and compared after switching back, so the test depends on no fixed string.
    void qtOwnTextsFollowTheLanguage() {
        const auto cancel = [] {
            return QCoreApplication::translate("QPlatformTheme", "Cancel");
        };
        auto l10n = loaded(QStringLiteral("fa"));
        QVERIFY2(cancel() != QLatin1String("Cancel"), qPrintable(cancel()));
        const QString persian = cancel();
        runTask(l10n->setLocale(QLocale(QStringLiteral("en"))));
        QCOMPARE(cancel(), QStringLiteral("Cancel"));
        runTask(l10n->setLocale(QLocale(QStringLiteral("fa"))));
        QCOMPARE(cancel(), persian);
    }

    void translateError_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("expected");
        // The "Exception:" prefix is removed only at the very start, and surrounding blanks are
        // trimmed. A code is translated only when it matches the whole text in upper case; other
        // text comes back without its prefix.
        QTest::newRow("Exception: prefix") << "Exception: AUTH_OTP_CODE_EXPIRED"
                                           << "T auth.otpCodeExpired";
        QTest::newRow("trailing blank") << "AUTH_OTP_CODE_EXPIRED "
                                        << "T auth.otpCodeExpired";
        QTest::newRow("prefix without blank") << "Exception:AUTH_OTP_CODE_EXPIRED"
                                              << "T auth.otpCodeExpired";
        QTest::newRow("lower case comes back") << "auth_otp_code_expired"
                                               << "auth_otp_code_expired";
        QTest::newRow("prefix only at the very start") << " Exception: AUTH_OTP_CODE_EXPIRED"
                                                       << "Exception: AUTH_OTP_CODE_EXPIRED";
        QTest::newRow("plain failure loses its prefix") << "Exception: Invalid presign response"
                                                        << "Invalid presign response";
        QTest::newRow("other text unchanged") << "Connection refused"
                                              << "Connection refused";
        QTest::newRow("code inside a longer text") << "AUTH_OTP_CODE_EXPIRED again"
                                                   << "AUTH_OTP_CODE_EXPIRED again";
        // Adds one row per known code and expects the "T " value that init wrote for its key.
        for (qsizetype i = 0; i < errorCodes.size(); ++i)
            QTest::newRow(qPrintable(errorCodes[i])) << errorCodes[i] << "T " + errorKeys[i];
    }

    void translateError() {
        QFETCH(QString, error);
        QFETCH(QString, expected);
        auto l10n = loaded(QStringLiteral("en"));
        QCOMPARE(l10n->translateError(error), expected);
    }
};

DUNAP_TEST_MAIN(TestAppLocalizations)
#include "tst_app_localizations.moc"
