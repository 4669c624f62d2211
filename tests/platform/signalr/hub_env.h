/*
 * Sets up a real hub connection against the fake back end. The constructor attaches FakeHub to the
 * server, starts the server and adds one user. build() makes a connection to the hub path whose
 * token factory issues a new access token for that user on every call, counted in tokenCalls.
 * Every connection built from one HubEnv reports its closed, reconnecting and reconnected events
 * into the same shared lists.
 */
#pragma once

#include <signalr/hub_connection.h>
#include <signalr/hub_connection_builder.h>

#include <QtTest>
#include <memory>

#include "core/network/signalr_clock.h"
#include "fake_backend/fake_backend_server.h"
#include "fake_backend/hub/fake_hub.h"
#include "support/async_test.h"
#include "support/virtual_clock.h"

// A real hub connection against the fake back-end's hub on loopback, on a virtual clock.
struct HubEnv {
    HubEnv() {
        hub = FakeHub::of(server);
        server.start();
        userId = server.model().addUser(QStringLiteral("ana"), QStringLiteral("secret1")).id;
    }

    std::unique_ptr<signalr::HubConnection> build(
        std::shared_ptr<signalr::RetryPolicy> policy = {},
        const QString& query = QStringLiteral("status=online")) {
        QUrl url = server.baseUrl();
        url.setPath(QString::fromLatin1(FakeHub::Path));
        // The query replaces any query on the base URL; it defaults to status=online.
        url.setQuery(query);
        signalr::HttpConnectionOptions options;
        options.accessTokenFactory = [this]() -> QCoro::Task<QString> {
            ++tokenCalls;
            co_return server.model().issueAccessToken(userId);
        };
        auto connection = signalr::HubConnectionBuilder()
                              .withUrl(url, options)
                              .withAutomaticReconnect(std::move(policy))
                              .withClock(std::make_shared<SignalRClock>(clock))
                              .build();
        connection->onClosed([this](const std::optional<QString>& e) {
            closed << e.value_or(QStringLiteral("<none>"));
        });
        connection->onReconnecting([this](const std::optional<QString>& e) {
            reconnecting << e.value_or(QStringLiteral("<none>"));
        });
        connection->onReconnected(
            [this](const std::optional<QString>& id) { reconnected << id.value_or(QString()); });
        return connection;
    }

    QString onlyConnection() const {
        const QStringList ids = hub->connectionIds();
        // Empty when the hub has no connection or more than one, so a leftover connection is never
        // taken for the only one.
        return ids.size() == 1 ? ids.first() : QString();
    }

    VirtualClock clock;
    FakeBackendServer server;
    FakeHub* hub = nullptr;
    QString userId;
    int tokenCalls = 0;
    QStringList closed;
    QStringList reconnecting;
    QStringList reconnected;
};
