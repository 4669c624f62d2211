#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// Signs and checks JWT-shaped tokens (HS256) with a key made for this instance only, so a
// token from one fake back-end is refused by another.
class FakeTokenSigner {
  public:
    FakeTokenSigner();
    // A signer with a known key (tokens for a media server that checks them).
    explicit FakeTokenSigner(QByteArray key) : _key(std::move(key)) {}

    QString sign(const QJsonObject& claims) const;
    // The claims when the signature holds; expiry is the caller's check.
    std::optional<QJsonObject> verify(const QString& token) const;
    // A hex HMAC of `text`, for presigned addresses.
    QByteArray mac(const QByteArray& text) const;

    static QByteArray base64Url(const QByteArray& data);

  private:
    QByteArray _key;
};
