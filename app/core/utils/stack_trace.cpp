/*
 * Builds a numbered, one-frame-per-line call stack from glibc's backtrace, and returns the literal
 * "null" on other platforms or when no frames or symbols come back.
 */
#include "core/utils/stack_trace.h"

#include <QStringList>

#if defined(__GLIBC__)
#include <execinfo.h>

#include <cstdlib>
#endif

QString currentStackTrace() {
#if defined(__GLIBC__)
    void* frames[64];
    const int count = backtrace(frames, 64);
    if (count <= 1) return QStringLiteral("null");
    char** symbols = backtrace_symbols(frames, count);
    if (!symbols) return QStringLiteral("null");
    QStringList lines;
    // Frame 0 is currentStackTrace itself, so it is skipped and the caller is numbered #0.
    for (int i = 1; i < count; ++i)
        lines << QStringLiteral("#%1 %2").arg(i - 1).arg(QString::fromLocal8Bit(symbols[i]));
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
#else
    return QStringLiteral("null");
#endif
}
