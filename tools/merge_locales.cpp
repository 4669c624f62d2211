// Build tool: merges the locale fragments assets/locales/<lang>/*.json into one table
// <out>/<lang>.json. Fragments hold flat dotted keys or nested groups; a key defined twice
// is an error, so two areas cannot silently overwrite each other's texts.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {
// Recursively joins nested group keys with dots, so {"a":{"b":"x"}} becomes "a.b". A flat "a.b"
// and a nested a/b therefore collide and are reported as a duplicate. Returns false at the first
// duplicate, leaving out partly filled.
bool flatten(const QJsonObject& object, const QString& prefix, QJsonObject& out,
             const QString& origin) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
        if (it.value().isObject()) {
            if (!flatten(it.value().toObject(), key, out, origin)) return false;
        } else {
            if (out.contains(key)) {
                std::fprintf(stderr, "merge_locales: %s defines %s again\n", qPrintable(origin),
                             qPrintable(key));
                return false;
            }
            out.insert(key, it.value());
        }
    }
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: merge_locales <fragments-dir> <lang> <out-file>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]) + QLatin1Char('/') +
                   QString::fromLocal8Bit(argv[2]));
    QJsonObject merged;
    // Fragments are read in name order, so a duplicate is reported against the later file name.
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) return 1;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        // A fragment whose top level is not an object is rejected as well as a parse failure.
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            std::fprintf(stderr, "merge_locales: %s: %s\n", qPrintable(file.fileName()),
                         qPrintable(error.errorString()));
            return 1;
        }
        if (!flatten(doc.object(), QString(), merged, file.fileName())) return 1;
    }
    QFile out(QString::fromLocal8Bit(argv[3]));
    // Truncate drops any older, longer table instead of leaving its trailing bytes.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    // QJsonObject keeps its keys sorted, so the output is in key order whatever the fragment
    // order.
    out.write(QJsonDocument(merged).toJson(QJsonDocument::Indented));
    return 0;
}
