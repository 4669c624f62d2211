#pragma once

#include <QByteArray>
#include <QString>

// An input from tests/fuzz_repro by its path below that folder, e.g. "hub/huge-type.records".
// Throws when the file is missing, so a renamed input fails its test instead of passing empty.
QByteArray fuzzRepro(const QString& name);
