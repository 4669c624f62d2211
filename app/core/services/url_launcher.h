#pragma once

#include <QUrl>
#include <memory>

// Opens web addresses with the system's default handler. Behind an interface so tests can see
// what a click would open.
class UrlLauncher {
  public:
    virtual ~UrlLauncher() = default;
    virtual bool canLaunch(const QUrl& url) const = 0;
    virtual bool launch(const QUrl& url) = 0;

    // The desktop's handler; it opens http and https addresses only.
    static std::shared_ptr<UrlLauncher> system();
};
