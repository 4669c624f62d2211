/*
 * what() stores the UTF-8 of text() in _what, so the returned pointer stays valid while the error
 * lives. If building that text throws, a fixed name is returned instead.
 */
#include "core/utils/errors.h"

const char* DunapError::what() const noexcept {
    try {
        _what = text().toUtf8();
    } catch (...) {
        return "DunapError";
    }
    return _what.constData();
}

QString errorText(const std::exception& error) {
    if (const auto* own = dynamic_cast<const DunapError*>(&error)) return own->text();
    return QString::fromUtf8(error.what());
}

QString currentExceptionText() {
    try {
        // Rethrows the active exception so that its type can be matched below.
        throw;
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
