/*
 * Builds a chat stack for benchmarks: a fresh SQLite store in a temporary directory with in-memory
 * secrets, an API client whose HTTP replies come from a handler the benchmark sets, and a
 * ChatProvider over the chat, direct-message and SignalR services. The constructor builds these in
 * dependency order: storage first, then the API client over it, the APIs over the client, and the
 * provider over all of them. The transport's coroutine awaits nothing, so each request gets the
 * handler's reply at once.
 */
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "core/network/api_client.h"
#include "core/network/http_transport.h"
#include "core/network/signalr_service.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "core/storage/storage_service.h"
#include "features/chat/data/chat_api.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/data/direct_messages_api.h"
#include "support/async_test.h"

// Answers every request at once from a handler.
class HandlerTransport : public HttpTransport {
  public:
    std::function<HttpResponse(const HttpRequest&)> handler;
    QCoro::Task<HttpResponse> send(HttpRequest request) override { co_return handler(request); }
};

inline HttpResponse json(const QByteArray& body) {
    return HttpResponse{200, body, "application/json"};
}

// A chat holder over a fresh store and a transport the benchmark answers.
struct ChatBenchHolder {
    // Declared first, so it is created before and destroyed after the store whose database file
    // lives in it.
    QTemporaryDir dir;
    std::shared_ptr<HandlerTransport> transport = std::make_shared<HandlerTransport>();
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<ChatApi> chatApi;
    std::unique_ptr<DirectMessagesApi> dmApi;
    std::unique_ptr<SignalRService> signalR;
    // Declared last, so it is destroyed first, before the services and store it was given by
    // reference.
    std::unique_ptr<ChatProvider> chat;

    ChatBenchHolder() {
        StorageService::Options options;
        options.databasePath = dir.filePath(QStringLiteral("settings.sqlite3"));
        options.secrets = std::make_shared<MemorySecretStore>();
        storage = runTask(StorageService::init(options));
        storage->settings().setString(StorageKeys::baseUrl, QStringLiteral("https://api.test"));
        runTask(storage->setAccessToken(QStringLiteral("access")));
        // Until a benchmark sets its own handler, every request gets a 404 with an empty body.
        transport->handler = [](const HttpRequest&) {
            return HttpResponse{404, {}, {}};
        };
        api = std::make_unique<ApiClient>(*storage, transport);
        chatApi = std::make_unique<ChatApi>(*api);
        dmApi = std::make_unique<DirectMessagesApi>(*api);
        signalR = std::make_unique<SignalRService>(
            storage.get(), [](std::chrono::seconds) -> QCoro::Task<std::optional<QString>> {
                co_return std::nullopt;
            });
        chat = std::make_unique<ChatProvider>(*chatApi, *dmApi, *signalR, *storage);
    }
    static void drain() { QCoreApplication::processEvents(); }
};
