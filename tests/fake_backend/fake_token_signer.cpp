/*
 * Makes and checks HS256 JWT-shaped tokens with one key, which is either 32 random bytes or a key
 * the caller gives. sign joins the encoded header and claims with a dot and appends the base64url
 * HMAC-SHA256 of that text. verify recomputes the HMAC over the first two parts before it decodes
 * the claims.
 */
#include "fake_backend/fake_token_signer.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

FakeTokenSigner::FakeTokenSigner() {
    _key.resize(32);
    // Eight 32-bit words fill exactly the 32 bytes sized above.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(_key.data()), 8);
}

QByteArray FakeTokenSigner::base64Url(const QByteArray& data) {
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray FakeTokenSigner::mac(const QByteArray& text) const {
    // The result is in hex, unlike the base64url signature inside tokens.
    return QMessageAuthenticationCode::hash(text, _key, QCryptographicHash::Sha256).toHex();
}

QString FakeTokenSigner::sign(const QJsonObject& claims) const {
    const QByteArray header = base64Url(QByteArrayLiteral("{\"alg\":\"HS256\",\"typ\":\"JWT\"}"));
    const QByteArray payload = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray input = header + '.' + payload;
    const QByteArray signature =
        QMessageAuthenticationCode::hash(input, _key, QCryptographicHash::Sha256);
    return QString::fromLatin1(input + '.' + base64Url(signature));
}

std::optional<QJsonObject> FakeTokenSigner::verify(const QString& token) const {
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3) return std::nullopt;
    const QByteArray input = parts[0] + '.' + parts[1];
    const QByteArray expected =
        base64Url(QMessageAuthenticationCode::hash(input, _key, QCryptographicHash::Sha256));
    // The signature is compared as encoded text, so only the unpadded base64url form that sign
    // writes will match.
    if (expected != parts[2]) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[1], QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    if (!decoded) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}
