/*
 * Loads the interface's message tables from bundled JSON assets, plus the English table as a
 * fallback, and installs Qt's own translations for the current language. t() resolves dotted keys
 * with placeholder substitution, and translateError maps back-end error codes to keys. initialize
 * reads the stored locale and loads; setLocale stores the new language and then reloads. Both emit
 * changed() after the load.
 */
#include "core/localization/app_localizations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QRegularExpression>

#include "core/storage/storage_service.h"
#include "core/utils/assets.h"
#include "core/utils/json_text.h"

namespace {

QLocale localeFor(const QString& code) {
    // English is built from the enum instead of parsing the string; every other code is parsed by
    // QLocale.
    return code == QLatin1String("en") ? QLocale(QLocale::English) : QLocale(code);
}

// Only the two shipped languages may name an asset file.
QJsonObject readTable(const QString& code) {
    // Any other code yields an empty table, so lookups fall back to English and then to the key
    // itself.
    if (code != QLatin1String("fa") && code != QLatin1String("en")) return {};
    QFile file(Assets::path(QStringLiteral("assets/locales/%1.json").arg(code)));
    // A missing file or a document that is not an object yields an empty table, and no error is
    // reported.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.isObject() ? doc.object() : QJsonObject();
}

const QHash<QString, QString>& errorKeys() {
    // The table is a function-local static, built once on first use. It maps back-end codes to
    // message-table keys.
    static const QHash<QString, QString> table = {
        {"AUTH_CREDENTIALS_REQUIRED", "auth.credentialsRequired"},
        {"AUTH_INVALID_CREDENTIALS", "auth.invalidCredentials"},
        {"AUTH_USERNAME_REQUIRED", "auth.usernameRequired"},
        {"AUTH_EMAIL_INVALID", "auth.emailInvalid"},
        {"AUTH_PASSWORD_TOO_SHORT", "auth.passwordTooShort"},
        {"AUTH_USERNAME_TAKEN", "auth.usernameTaken"},
        {"AUTH_EMAIL_TAKEN", "auth.emailTaken"},
        {"AUTH_USER_NOT_FOUND", "auth.userNotFound"},
        {"AUTH_RESET_CODE_REQUIRED", "auth.resetCodeRequired"},
        {"AUTH_RESET_CODE_INVALID", "auth.resetCodeInvalid"},
        {"AUTH_RESET_CODE_EXPIRED", "auth.resetCodeExpired"},
        {"AUTH_PHONE_NUMBER_REQUIRED", "auth.phoneRequired"},
        {"AUTH_PHONE_NUMBER_INVALID", "auth.phoneInvalid"},
        {"AUTH_PHONE_NUMBER_TAKEN", "auth.phoneTaken"},
        {"AUTH_OTP_CODE_REQUIRED", "auth.otpCodeRequired"},
        {"AUTH_OTP_CODE_INVALID", "auth.otpCodeInvalid"},
        {"AUTH_OTP_CODE_EXPIRED", "auth.otpCodeExpired"},
        {"AUTH_DAILY_OTP_LIMIT_EXCEEDED", "auth.dailyOtpLimitExceeded"},
        {"AUTH_CAPTCHA_REQUIRED", "auth.captchaRequired"},
        {"AUTH_CAPTCHA_INVALID", "auth.captchaInvalid"},
        {"AUTH_CAPTCHA_EXPIRED", "auth.captchaExpired"},
        // Ours: the back-end no longer accepts the session.
        {"AUTH_SESSION_ENDED", "auth.sessionEnded"},
        // The community's codes: shown by the server, channel, invitation and message screens.
        {"ALREADY_MEMBER", "errors.alreadyMember"},
        {"USER_NOT_FOUND", "errors.userNotFound"},
        {"MEMBER_NOT_FOUND", "errors.memberNotFound"},
        {"SERVER_NOT_FOUND", "errors.serverNotFound"},
        {"SERVER_FORBIDDEN", "errors.serverForbidden"},
        {"SERVER_NAME_REQUIRED", "errors.serverNameRequired"},
        {"SERVER_OWNER_CANNOT_LEAVE", "errors.serverOwnerCannotLeave"},
        {"CHANNEL_NOT_FOUND", "errors.channelNotFound"},
        {"CHANNEL_NAME_REQUIRED", "errors.channelNameRequired"},
        {"CHANNEL_TYPE_INVALID", "errors.channelTypeInvalid"},
        {"CHANNEL_NOT_VOICE", "errors.channelNotVoice"},
        {"INVITATION_NOT_FOUND", "errors.invitationNotFound"},
        {"INVITATION_EXPIRED", "errors.invitationExpired"},
        {"INVITE_LINK_NOT_FOUND", "errors.inviteLinkNotFound"},
        {"CONVERSATION_NOT_FOUND", "errors.conversationNotFound"},
        {"MESSAGE_NOT_FOUND", "errors.messageNotFound"},
        {"MESSAGE_DELETED", "errors.messageDeleted"},
        {"MESSAGE_EMPTY", "errors.messageEmpty"},
        {"MESSAGE_FORBIDDEN", "errors.messageForbidden"},
        {"FILE_NOT_FOUND", "errors.fileNotFound"},
        {"FILE_REQUIRED", "errors.fileRequired"},
        {"FILE_TOO_LARGE", "errors.fileTooLarge"},
        {"INVALID_FILE", "errors.invalidFile"},
    };
    return table;
}

}  // namespace

AppLocalizations::AppLocalizations(StorageService* storage, QObject* parent)
    : QObject(parent), _storage(storage), _locale(QStringLiteral("fa")) {}

QString AppLocalizations::languageCode() const {
    // This returns the two-letter code of the locale's language, such as "en" for
    // QLocale::English.
    return QLocale::languageToCode(_locale.language(), QLocale::ISO639Part1);
}

QCoro::Task<void> AppLocalizations::initialize() {
    // Without storage, "fa" is used.
    _locale = localeFor(_storage ? _storage->getLocale() : QStringLiteral("fa"));
    _loadStrings();
    emit changed();
    co_return;
}

// Standard buttons, context menus and file dialogs speak the interface language too.
void AppLocalizations::_loadQtTranslations() {
    // The old translator is unregistered before it is freed, since QCoreApplication keeps only a
    // pointer to installed translators.
    if (_qtTranslator) QCoreApplication::removeTranslator(_qtTranslator.get());
    _qtTranslator.reset();
    const QString code = languageCode();
    // English needs no Qt translation, and without an application instance nothing can be
    // installed.
    if (code == QLatin1String("en") || !QCoreApplication::instance()) return;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + code,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // When the file is missing, only a debug line is logged and Qt's texts stay untranslated.
        qDebug().noquote() << QStringLiteral("Qt translations missing for ") + code;
        return;
    }
    QCoreApplication::installTranslator(translator.get());
    _qtTranslator = std::move(translator);
}

void AppLocalizations::_loadStrings() {
    _loadQtTranslations();
    const QString code = languageCode();
    _current = readTable(code);
    // When the language is English, the current table is reused instead of reading the file twice.
    _english = code == QLatin1String("en") ? _current : readTable(QStringLiteral("en"));
}

std::optional<QJsonValue> AppLocalizations::_resolveDottedKey(const QJsonObject& table,
                                                              const QString& key) {
    // A key containing dots is first tried as a literal flat key. Otherwise it is walked level by
    // level: "auth.emailTaken" reads table["auth"]["emailTaken"]. The result may be any JSON
    // value, including an object.
    if (table.contains(key)) return table.value(key);
    QJsonValue current(table);
    for (const QString& part : key.split(QLatin1Char('.'))) {
        if (!current.isObject()) return std::nullopt;
        const QJsonObject object = current.toObject();
        if (!object.contains(part)) return std::nullopt;
        current = object.value(part);
    }
    return current;
}

QString AppLocalizations::t(const QString& key, const TextParams& params) const {
    auto value = _resolveDottedKey(_current, key);
    // The fallback applies only when the current language is not English, since the English table
    // is already current then.
    if (!value && languageCode() != QLatin1String("en")) value = _resolveDottedKey(_english, key);
    // A key found in neither table is returned as is, so a missing entry shows its key.
    if (!value) return key;
    // A null entry reads "null", unlike a reader's missing field.
    const QString text = value->isNull() ? QStringLiteral("null") : jsonText(*value);
    if (params.isEmpty()) return text;
    // One pass over the text, so a value holding "{name}" is never rewritten by a later parameter.
    static const QRegularExpression placeholder(QStringLiteral("\\{([^{}]*)\\}"));
    QString out;
    qsizetype last = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        const QString name = match.captured(1);
        // With duplicate names, the first matching pair wins.
        const auto param = std::find_if(params.begin(), params.end(),
                                        [&](const auto& p) { return p.first == name; });
        // An unknown placeholder is skipped without moving last, so its text is copied unchanged
        // later. Example: "Hi {name}, {x}" with name="{x}" gives "Hi {x}, {x}", because the
        // inserted "{x}" is never matched again.
        if (param == params.end()) continue;
        out += QStringView(text).mid(last, match.capturedStart() - last);
        out += param->second;
        last = match.capturedEnd();
    }
    // This copies the rest after the last replaced placeholder, or the whole text when none
    // matched.
    out += QStringView(text).mid(last);
    return out;
}

QCoro::Task<void> AppLocalizations::setLocale(const QLocale& locale) {
    // Setting the same locale stores nothing and emits no change.
    if (locale == _locale) co_return;
    _locale = locale;
    // The language code is stored before the tables reload, so changed() follows both the store
    // and the load.
    if (_storage) co_await _storage->setLocale(languageCode());
    _loadStrings();
    emit changed();
}

bool AppLocalizations::isRtl() const {
    // Only "fa" is right-to-left; every other language is laid out left to right.
    return languageCode() == QLatin1String("fa");
}

QString AppLocalizations::translateError(const QString& error) const {
    QString text = error;
    // The prefix "Exception:" is 10 characters, which is why mid(10) removes it. For example,
    // "Exception: SERVER_NOT_FOUND" trims to "SERVER_NOT_FOUND" and resolves to
    // t("errors.serverNotFound").
    if (text.startsWith(QLatin1String("Exception:"))) text = text.mid(10);
    text = text.trimmed();
    const auto it = errorKeys().constFind(text);
    if (it != errorKeys().constEnd()) return t(*it);
    // An unknown code comes back with the prefix and surrounding spaces removed, but untranslated.
    return text;
}
