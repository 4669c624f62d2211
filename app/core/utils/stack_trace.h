#pragma once

#include <QString>

// The current call stack as text, or "null" where the platform gives none.
QString currentStackTrace();
