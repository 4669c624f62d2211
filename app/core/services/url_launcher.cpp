/*
 * Provides the process-wide desktop launcher, which refuses any URL that is invalid, has no host
 * or is not http or https, and otherwise hands it to QDesktopServices.
 */
#include "core/services/url_launcher.h"

#include <QDesktopServices>

namespace {
class DesktopUrlLauncher : public UrlLauncher {
  public:
    bool canLaunch(const QUrl& url) const override {
        const QString scheme = url.scheme().toLower();
        return url.isValid() && !url.host().isEmpty() &&
               (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    }
    bool launch(const QUrl& url) override {
        return canLaunch(url) && QDesktopServices::openUrl(url);
    }
};
}  // namespace

std::shared_ptr<UrlLauncher> UrlLauncher::system() {
    static const auto launcher = std::make_shared<DesktopUrlLauncher>();
    return launcher;
}
