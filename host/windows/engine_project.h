#pragma once

#include <string>
#include <vector>

// What the engine is started with. The paths are relative: they name files in a folder
// that ships beside the program, and the engine resolves them against the program's folder.
struct EngineProject {
    explicit EngineProject(const std::wstring& folder);

    std::wstring assetsPath;
    std::wstring icuDataPath;
    std::wstring applicationLibraryPath;
    std::string entryPointName;  // empty: the application's default entry point
    std::vector<std::string> entryPointArguments;
};
