#pragma once

#include <memory>

class AppLocalizations;
class DunapTheme;
class StorageService;
class UpdateService;

// The application-wide objects, in their fixed order. Given entries are handed in ready-made;
// lazy ones are made on first access; eager ones when the scope is built. Everything lives
// until the scope is destroyed, in reverse order.
class AppScope {
  public:
    struct Given {
        std::unique_ptr<StorageService> storage;
        std::unique_ptr<AppLocalizations> localizations;
        std::unique_ptr<UpdateService> updateService;
    };

    explicit AppScope(Given given);
    ~AppScope();
    AppScope(const AppScope&) = delete;
    AppScope& operator=(const AppScope&) = delete;

    // Runs the eager entries; called once, when the root is first built.
    void build();

    StorageService& storageService() { return *_storage; }
    AppLocalizations& appLocalizations() { return *_localizations; }
    DunapTheme& dunapTheme();
    UpdateService& updateService() { return *_updateService; }

    // Signed-out until the session holder exists.
    bool isAuthenticated() const;

  private:
    // Declaration order is the scope's order; destruction runs backwards.
    std::unique_ptr<StorageService> _storage;
    std::unique_ptr<AppLocalizations> _localizations;
    std::unique_ptr<DunapTheme> _theme;
    std::unique_ptr<UpdateService> _updateService;
    bool _built = false;
};
