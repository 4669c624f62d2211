#pragma once

#include <QString>

// Asset files ship in the "assets" folder beside the application library (bin/data/assets).
namespace Assets {

// The folder that holds "assets/"; tests may point it elsewhere.
QString rootDir();
void setRootDirForTesting(const QString& dir);
// Full path of e.g. "assets/locales/en.json".
QString path(const QString& relative);

}  // namespace Assets
