#pragma once

#include <QLoggingCategory>

// Debug output of the media layer; off unless QT_LOGGING_RULES turns "livekit" on. Tokens are
// never written.
Q_DECLARE_LOGGING_CATEGORY(lcLiveKit)
