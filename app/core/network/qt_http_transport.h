#pragma once

#include <QNetworkAccessManager>

#include "core/network/http_transport.h"

// HttpTransport over one QNetworkAccessManager, kept for the transport's whole life.
class QtHttpTransport : public HttpTransport {
  public:
    QtHttpTransport();
    ~QtHttpTransport() override;
    QCoro::Task<HttpResponse> send(HttpRequest request) override;

  private:
    QNetworkAccessManager _manager;
};
