#pragma once

#include <QString>

namespace AppPaths {

// The application-support folder (created owner-only on first use); empty when the
// platform names none.
QString dataDir();

}  // namespace AppPaths
