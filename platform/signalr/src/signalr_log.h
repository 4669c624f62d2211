#pragma once

#include <QLoggingCategory>

// Debug lines of the hub client; off unless enabled with QT_LOGGING_RULES="signalr.debug=true".
// They carry states and error texts only, never tokens or addresses.
Q_DECLARE_LOGGING_CATEGORY(lcSignalR)
