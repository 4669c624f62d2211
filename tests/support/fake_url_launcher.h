#pragma once

#include <QList>
#include <QUrl>

#include "core/services/url_launcher.h"

// Keeps what it was asked to open instead of opening it.
class FakeUrlLauncher : public UrlLauncher {
  public:
    bool canLaunch(const QUrl& url) const override {
        return url.isValid() &&
               (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
    }
    bool launch(const QUrl& url) override {
        launched.append(url);
        return true;
    }
    QList<QUrl> launched;
};
