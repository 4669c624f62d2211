/*
 * Reads a fuzz reproduction input whole, throwing instead of returning empty when it cannot be
 * opened.
 */
#include "support/fuzz_repro.h"

#include <QFile>
#include <stdexcept>
#include "test_definitions.h"

QByteArray fuzzRepro(const QString& name) {
    QFile f(QString::fromUtf8(DUNAP_FUZZ_REPRO_DIR) + name);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fuzz repro input " + name.toStdString());
    return f.readAll();
}
