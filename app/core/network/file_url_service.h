#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

#include "core/network/api_client.h"
#include "core/network/http_transport.h"

class ApiClient;
class FileUrlLookup;

// Turns a file id or a stored address into an address the file can be fetched from. A direct
// storage address passes through only when it is trusted (below); a file id, or any other
// text, is exchanged for a short-lived download address, cached until shortly before it
// expires. Concurrent requests for one id share one lookup. One process-wide instance.
class FileUrlService : public QObject {
    Q_OBJECT
  public:
    static FileUrlService& instance();
    // Drops the instance (tests); the next instance() makes a fresh one.
    static void resetForTesting();

    // Start-up hands over the client whose stored base address the lookup uses.
    void setApiClient(ApiClient* client) { _apiClient = client; }
    // A null transport restores the real network.
    void setTransport(std::shared_ptr<HttpTransport> transport);

    QCoro::Task<std::optional<QString>> resolveUrl(QString fileIdOrUrl);
    static std::optional<QString> extractFileId(const QString& text);
    void invalidate(const QString& fileIdOrUrl);
    // An address that may be fetched as it stands: over a safe transport, from the back-end's
    // own origin or from a storage origin one of its file-URL answers used in this run. What
    // a message's sender writes is fetched only through the lookup, so no sender learns who
    // views a message and when.
    bool isTrustedAddress(const QString& address) const;
    // https, or plain http to the configured back-end's own origin when that is on this
    // machine (a local back-end), or to a store on this machine that such a back-end named in
    // a file-URL answer of this session; no other service on this machine is reached.
    bool hasSafeTransport(const QUrl& url) const;
    // Sign-out: the addresses handed out for the previous user are dropped, and lookups still
    // running keep what they bring to their own callers.
    void clearCache();
    // Lookups still under way (tests wait for them to end before the back-end goes).
    int runningLookups() const { return _running; }

    static constexpr std::chrono::milliseconds exchangeLimit{8000};

  private:
    FileUrlService();
    struct CachedFileUrl {
        QString url;
        std::chrono::steady_clock::time_point expiresAt;
        bool isExpired() const;
    };

    QCoro::Task<std::optional<QString>> _fetchUrl(QString fileId);
    QCoro::Task<void> _runLookup(QString fileId, std::shared_ptr<FileUrlLookup> lookup);
    QString _baseUrl() const;
    static QString _originOf(const QUrl& url);
    bool _isLocalStorageOfLocalBackEnd(const QUrl& url) const;

    QPointer<ApiClient> _apiClient;
    std::shared_ptr<HttpTransport> _transport;
    QHash<QString, CachedFileUrl> _cache;
    QHash<QString, std::shared_ptr<FileUrlLookup>> _inFlight;
    QSet<QString> _storageOrigins;  // of the lookup answers, for the process
    quint64 _generation = 0;        // bumped by clearCache()
    int _running = 0;
};
