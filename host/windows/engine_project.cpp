/*
 * Builds the three engine paths by joining the given folder with fixed file names.
 */
#include "engine_project.h"

#include "engine/standin_engine.h"

EngineProject::EngineProject(const std::wstring& folder)
    : assetsPath(folder + L"\\" + dunap::standin::kAssetFolderName),
      icuDataPath(folder + L"\\icudtl.dat"),
      applicationLibraryPath(folder + L"\\app.so") {}
