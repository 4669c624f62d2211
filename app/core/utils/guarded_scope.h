#pragma once

#include <QString>
#include <functional>

// The process-wide receiver of errors that no code caught: the start-up installs a handler
// that writes them to the crash log; until then they go to the debug console.
namespace GuardedScope {

using Handler = std::function<void(const QString& error, const QString& stackTrace)>;

void setHandler(Handler handler);
void report(const QString& error, const QString& stackTrace);
// Reports the exception being handled; call only inside a catch block.
void reportCurrentException();

}  // namespace GuardedScope
