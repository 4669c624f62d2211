#include "support/fuzz_repro.h"

#include <QFile>
#include <stdexcept>

QByteArray fuzzRepro(const QString& name) {
    QFile f(QStringLiteral(DUNAP_FUZZ_REPRO_DIR) + name);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fuzz repro input " + name.toStdString());
    return f.readAll();
}
