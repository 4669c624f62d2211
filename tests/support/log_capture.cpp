/*
 * Installs a message handler that appends every Qt message text to a heap list while a LogCapture
 * lives, passing all but debug messages on to the handler it replaced. The destructor reinstalls
 * that handler, then frees the list.
 */
#include "support/log_capture.h"

#include <QtGlobal>

namespace {
QStringList* captured = nullptr;
QtMessageHandler previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (captured) captured->append(message);
    if (type != QtDebugMsg && previous) previous(type, context, message);
}
}  // namespace

LogCapture::LogCapture() {
    captured = new QStringList;
    previous = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous);
    delete captured;
    captured = nullptr;
}

QStringList LogCapture::lines() const {
    return captured ? *captured : QStringList();
}

bool LogCapture::contains(const QString& text) const {
    for (const auto& line : lines())
        if (line.contains(text)) return true;
    return false;
}

void LogCapture::clear() {
    if (captured) captured->clear();
}
