// Every message key the code passes to AppLocalizations::t must exist in both built tables
// (bin/data/assets/locales/en.json and fa.json), and both tables must hold the same keys.
//
// Convention, so this check can see your keys: pass the key to `t` as a string literal, as the
// first argument, in one of these forms (spaces and line breaks anywhere are fine):
//     t("area.key")   t(QStringLiteral("area.key"))   t(QLatin1String("area.key"))
//     t(QString("area.key"))   t(u"area.key"_s)
// A key built at run time (`t(prefix + name)`, `t(keyFor(code))`) is invisible here: keep such
// keys in a table in the code and test that table against the locale files yourself.
// Adjacent literals ("a" "b") are not joined. Text inside comments is scanned too, so a
// commented-out call still needs its key; that is deliberate, it keeps the scanner simple.
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include "core/utils/assets.h"
#include "support/test_environment.h"
#include "test_definitions.h"

namespace {

QStringList keysPassedToT(const QString& source) {
    // `t(` as a whole word (also `.t(` and `->t(`), then an optional string wrapper, then a
    // literal with escapes.
    static const QRegularExpression call(QStringLiteral(
        "(?<![A-Za-z0-9_])t\\(\\s*"
        "(?:(?:QStringLiteral|QLatin1String|QLatin1StringView|QString|QStringView)\\s*\\(\\s*)?"
        "u?\"((?:[^\"\\\\\\n]|\\\\.)*)\""));
    QStringList keys;
    auto it = call.globalMatch(source);
    while (it.hasNext()) keys << it.next().captured(1);
    return keys;
}

std::optional<QJsonValue> resolve(const QJsonObject& table, const QString& key) {
    if (table.contains(key)) return table.value(key);
    QJsonValue current(table);
    for (const QString& part : key.split(QLatin1Char('.'))) {
        if (!current.isObject() || !current.toObject().contains(part)) return std::nullopt;
        current = current.toObject().value(part);
    }
    return current;
}

void collectLeaves(const QJsonObject& object, const QString& prefix, QSet<QString>& out) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
        if (it.value().isObject())
            collectLeaves(it.value().toObject(), key, out);
        else
            out.insert(key);
    }
}

QJsonObject builtTable(const QString& language) {
    QFile file(Assets::path(QStringLiteral("assets/locales/%1.json").arg(language)));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

}  // namespace

class TestLocaleKeys : public QObject {
    Q_OBJECT
  private slots:
    void scanner_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("plain literal") << "l10n.t(\"a.b\")" << QStringList{"a.b"};
        QTest::newRow("QStringLiteral with parameters")
            << "_l10n->t(QStringLiteral(\"x.y\"), {{\"n\", \"1\"}})" << QStringList{"x.y"};
        QTest::newRow("spaces and line breaks")
            << "t(\n    QStringLiteral (\n \"m.l\" ))" << QStringList{"m.l"};
        QTest::newRow("QLatin1String") << "t(QLatin1String(\"l.k\"))" << QStringList{"l.k"};
        QTest::newRow("u literal") << "t(u\"u.k\"_s)" << QStringList{"u.k"};
        QTest::newRow("escaped quote") << "t(\"q\\\"k\")" << QStringList{"q\\\"k"};
        QTest::newRow("two calls on a line")
            << "t(\"one\") + t(\"two\")" << QStringList{"one", "two"};
        QTest::newRow("other functions ending in t")
            << "set(\"no\"); format(\"no\"); QTest::newRow(\"no\"); at(\"no\")" << QStringList{};
        QTest::newRow("variable key") << "t(key); t(prefix + \"x\")" << QStringList{};
    }

    void scanner() {
        QFETCH(QString, source);
        QFETCH(QStringList, keys);
        QCOMPARE(keysPassedToT(source), keys);
    }

    void everyKeyIsInBothTables() {
        const QJsonObject en = builtTable(QStringLiteral("en"));
        const QJsonObject fa = builtTable(QStringLiteral("fa"));
        QVERIFY2(!en.isEmpty(), "the built en.json is missing or empty");
        QVERIFY2(!fa.isEmpty(), "the built fa.json is missing or empty");

        const QString appDir = QString::fromUtf8(DUNAP_SOURCE_DIR) + QLatin1String("/app");
        QVERIFY(QFileInfo(appDir).isDir());
        QStringList missing;
        int files = 0;
        QDirIterator it(appDir, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            ++files;
            const QString relative = file.fileName().mid(appDir.size() + 1);
            for (const QString& key : keysPassedToT(QString::fromUtf8(file.readAll()))) {
                for (const auto& [name, table] : {std::pair{"en", &en}, std::pair{"fa", &fa}}) {
                    const auto value = resolve(*table, key);
                    if (!value || !value->isString() || value->toString().isEmpty())
                        missing << QStringLiteral("%1: \"%2\" has no text in %3.json")
                                       .arg(relative, key, QLatin1String(name));
                }
            }
        }
        QVERIFY(files > 0);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }

    void bothTablesHoldTheSameKeys() {
        QSet<QString> en, fa;
        collectLeaves(builtTable(QStringLiteral("en")), QString(), en);
        collectLeaves(builtTable(QStringLiteral("fa")), QString(), fa);
        QVERIFY(!en.isEmpty());
        QStringList onlyEn = (en - fa).values();
        QStringList onlyFa = (fa - en).values();
        onlyEn.sort();
        onlyFa.sort();
        QVERIFY2(onlyEn.isEmpty(), qPrintable("only in en.json: " + onlyEn.join(", ")));
        QVERIFY2(onlyFa.isEmpty(), qPrintable("only in fa.json: " + onlyFa.join(", ")));
    }
};

DUNAP_TEST_MAIN(TestLocaleKeys)
#include "tst_locale_keys.moc"
