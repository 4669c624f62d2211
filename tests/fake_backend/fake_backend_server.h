#pragma once

#include <QAbstractHttpServer>
#include <QList>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

#include "fake_backend/fake_backend_model.h"
#include "fake_backend/fake_faults.h"
#include "fake_backend/fake_route_module.h"
#include "fake_backend/fake_router.h"

// An in-memory Dunap back-end on loopback. Tests make one, start() it on a random port and
// point the client's base address at baseUrl(). Every request is logged (requests()), faults
// can be injected per route (faults()), and held replies wait for releaseHeld().
class FakeBackendServer : public QAbstractHttpServer {
    Q_OBJECT
  public:
    // Mounts every built-in module (see fake_backend_modules.cpp).
    explicit FakeBackendServer(QObject* parent = nullptr);
    ~FakeBackendServer() override;

    // Listens on 127.0.0.1; 0 picks a free port. Returns the port, 0 on failure.
    quint16 start(quint16 port = 0);
    quint16 port() const { return _port; }
    QUrl baseUrl() const;  // "http://127.0.0.1:<port>"

    FakeBackendModel& model() { return *_model; }
    FakeRouter& router() { return _router; }
    FakeFaultTable& faults() { return _faults; }
    void addModule(std::unique_ptr<FakeRouteModule> module);

    // Request log, oldest first. `pathOrRoute` is a concrete path or a route pattern.
    const QList<FakeRequest>& requests() const { return _requests; }
    QList<FakeRequest> requestsTo(const QByteArray& method, const QString& pathOrRoute) const;
    int requestCount(const QByteArray& method, const QString& pathOrRoute) const;
    void clearRequests() { _requests.clear(); }

    // Replies held by a `hold` fault, oldest first.
    int heldCount() const { return static_cast<int>(_held.size()); }
    // Sends up to `count` held replies (all when negative); returns how many were sent.
    int releaseHeld(int count = -1);

  signals:
    void requestReceived(const QByteArray& method, const QString& path);
    void replyHeld();

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

  private:
    static FakeRequest convert(const QHttpServerRequest& request);
    void deliver(const std::shared_ptr<FakePendingReply>& pending, FakeReply reply,
                 const FakeFault& fault);
    void acceptWebSockets();

    std::unique_ptr<FakeBackendModel> _model;
    FakeRouter _router;
    FakeFaultTable _faults;
    std::vector<std::unique_ptr<FakeRouteModule>> _modules;
    QList<FakeRequest> _requests;
    std::vector<std::function<void()>> _held;
    int _upgradeRefusal = 0;
    quint16 _port = 0;
};

// Mounts the built-in route modules; each module adds its own line.
void mountDefaultFakeModules(FakeBackendServer& server);
