/*
 * Registers the file API and an emulated object storage under /storage. Presigned uploads take
 * three steps: presign creates the file record and returns a signed uploads URL, the client PUTs
 * the bytes there without an Authorization header, and complete makes the file downloadable. Chat
 * uploads post a multipart body instead and are completed at once. Downloads take two steps: the
 * url lookup signs a files URL for a completed file, and the storage GET serves its bytes. Storage
 * routes answer errors as XML documents; the API routes use FakeReply::error.
 */
#include "fake_backend/routes/files_routes.h"

#include <QJsonObject>

#include "fake_backend/fake_backend_model.h"
#include "fake_backend/fake_router.h"

namespace {

// Once uploaded, size is the stored byte count; before that it is the size declared at presign.
QJsonObject fileJson(const FakeFile& file) {
    return {{QStringLiteral("id"), file.id},
            {QStringLiteral("fileName"), file.fileName},
            {QStringLiteral("contentType"), file.contentType},
            {QStringLiteral("size"), file.uploaded ? qint64(file.data.size()) : file.declaredSize}};
}

// Storage errors are an XML Error document holding only a Code element.
FakeReply storageError(int status, const QString& code) {
    return FakeReply::bytes(QStringLiteral("<Error><Code>%1</Code></Error>").arg(code).toUtf8(),
                            "application/xml", status);
}

// Finds name=value among the semicolon-separated parts and strips one pair of surrounding quotes.
// For the header form-data; name="file"; filename="a.png" and the name filename, it returns a.png.
// The prefix match is case-sensitive, and an absent parameter gives an empty array.
QByteArray parameter(const QByteArray& header, const QByteArray& name) {
    for (QByteArray part : header.split(';')) {
        part = part.trimmed();
        if (part.startsWith(name + '=')) {
            QByteArray value = part.mid(name.size() + 1);
            if (value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

struct Upload {
    QByteArray fileName;
    QByteArray contentType;
    QByteArray data;
    bool found = false;
};

// The "file" part of a multipart/form-data body.
Upload multipartFile(const FakeRequest& request) {
    // found stays false when there is no boundary or no part named file.
    Upload upload;
    const QByteArray boundary = parameter(request.header("Content-Type"), "boundary");
    if (boundary.isEmpty()) return upload;
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = request.body.indexOf(delimiter);
    while (pos >= 0) {
        qsizetype start = pos + delimiter.size();
        // A -- right after a delimiter marks the closing delimiter, so there are no more parts.
        if (request.body.mid(start, 2) == "--") break;
        // Skips the rest of the delimiter line. A missing CRLF makes indexOf return -1, which
        // leaves start at 1, and the start < 2 test below catches that.
        start = request.body.indexOf("\r\n", start) + 2;
        const qsizetype headersEnd = request.body.indexOf("\r\n\r\n", start);
        // A part's content ends at the CRLF that comes before the next delimiter.
        const qsizetype next = request.body.indexOf("\r\n" + delimiter, headersEnd);
        if (start < 2 || headersEnd < 0 || next < 0) break;
        const QByteArray headers = request.body.mid(start, headersEnd - start);
        QByteArray disposition;
        QByteArray type;
        for (const QByteArray& line : headers.split('\n')) {
            const QByteArray l = line.trimmed();
            // 20 and 13 are the lengths of "content-disposition:" and "content-type:"; header
            // names match in any case.
            if (l.toLower().startsWith("content-disposition:")) disposition = l.mid(20);
            if (l.toLower().startsWith("content-type:")) type = l.mid(13).trimmed();
        }
        if (parameter(disposition, "name") == "file") {
            upload.fileName = parameter(disposition, "filename");
            upload.contentType = type;
            // The content runs from after the blank line up to, but not including, the CRLF before
            // the next delimiter.
            upload.data = request.body.mid(headersEnd + 4, next - headersEnd - 4);
            upload.found = true;
            return upload;
        }
        // next points at the CRLF, so adding 2 lands on the next delimiter.
        pos = next + 2;
    }
    return upload;
}

}  // namespace

void FakeFilesRoutes::mount(FakeRouter& router, FakeBackendModel& model) {
    FakeBackendModel* m = &model;

    router.add("POST", QStringLiteral("/api/files/presign"), [m](const FakeRequest& request) {
        const auto userId = m->authenticate(request);
        if (!userId) return FakeReply::unauthorized();
        const QJsonObject body = request.json();
        const QString fileName = body.value(QLatin1String("fileName")).toString();
        const QString contentType = body.value(QLatin1String("contentType")).toString();
        const QString purpose = body.value(QLatin1String("purpose")).toString();
        const QJsonValue size = body.value(QLatin1String("size"));
        // size must be a JSON number, so a size sent as a string is refused.
        if (fileName.isEmpty() || contentType.isEmpty() || !size.isDouble())
            return FakeReply::error(400, QStringLiteral("INVALID_FILE"));
        // avatarSizeLimit applies only to the avatar purpose; other purposes accept any declared
        // size.
        if (purpose == QLatin1String("avatar") && size.toInteger() > avatarSizeLimit)
            return FakeReply::error(400, QStringLiteral("FILE_TOO_LARGE"));
        const FakeFile& file =
            m->addFile(fileName, contentType, *userId, purpose, size.toInteger());
        return FakeReply::json(QJsonObject{
            {QStringLiteral("id"), file.id},
            {QStringLiteral("uploadUrl"),
             m->presignedUrl(QStringLiteral("uploads"), file.id, m->uploadUrlLifetimeSecs)
                 .toString(QUrl::FullyEncoded)},
            {QStringLiteral("expiresIn"), m->uploadUrlLifetimeSecs}});
    });

    router.add("PUT", QStringLiteral("/storage/uploads/{id}"), [m](const FakeRequest& request) {
        const QString id = request.param(QStringLiteral("id"));
        // A presigned PUT must not also carry an Authorization header; if one is present the
        // upload gets 400 InvalidArgument.
        if (!request.header("Authorization").isEmpty())
            return storageError(400, QStringLiteral("InvalidArgument"));
        // An empty result means the signature is valid. "expired" maps to AccessDenied, and any
        // other result maps to SignatureDoesNotMatch.
        const QString check = m->checkPresigned(QStringLiteral("uploads"), id, request.query);
        if (!check.isEmpty())
            return storageError(403, check == QLatin1String("expired")
                                         ? QStringLiteral("AccessDenied")
                                         : QStringLiteral("SignatureDoesNotMatch"));
        FakeFile* file = m->file(id);
        if (!file) return storageError(404, QStringLiteral("NoSuchKey"));
        // The Content-Type must equal the one given at presign exactly. A second valid PUT
        // overwrites the stored bytes.
        if (QString::fromLatin1(request.header("Content-Type")) != file->contentType)
            return storageError(403, QStringLiteral("SignatureDoesNotMatch"));
        file->data = request.body;
        file->uploaded = true;
        return FakeReply::empty(200);
    });

    router.add("POST", QStringLiteral("/api/files/complete"), [m](const FakeRequest& request) {
        const auto userId = m->authenticate(request);
        if (!userId) return FakeReply::unauthorized();
        FakeFile* file = m->file(request.json().value(QLatin1String("id")).toString());
        // Another user's file is answered the same way as a file that does not exist.
        if (!file || file->ownerId != *userId)
            return FakeReply::error(404, QStringLiteral("FILE_NOT_FOUND"));
        if (!file->uploaded) return FakeReply::error(400, QStringLiteral("FILE_NOT_UPLOADED"));
        // Only completed files can be looked up by url or downloaded.
        file->completed = true;
        return FakeReply::json(fileJson(*file));
    });

    router.add("POST", QStringLiteral("/api/files/chat"), [m](const FakeRequest& request) {
        const auto userId = m->authenticate(request);
        if (!userId) return FakeReply::unauthorized();
        const Upload upload = multipartFile(request);
        if (!upload.found) return FakeReply::error(400, QStringLiteral("FILE_REQUIRED"));
        // The file name is decoded as UTF-8 and the content type as Latin-1. The declared size is
        // the size of the received part.
        FakeFile& file =
            m->addFile(QString::fromUtf8(upload.fileName), QString::fromLatin1(upload.contentType),
                       *userId, QStringLiteral("chat"), upload.data.size());
        file.data = upload.data;
        file.uploaded = true;
        file.completed = true;
        // The chat upload names the new file in "fileId", which the client reads.
        QJsonObject reply = fileJson(file);
        reply.insert(QStringLiteral("fileId"), file.id);
        return FakeReply::json(reply);
    });

    // The lookup carries no bearer token.
    router.add("GET", QStringLiteral("/api/files/{id}/url"), [m](const FakeRequest& request) {
        // A file that was uploaded but never completed gets 404 here.
        const FakeFile* file = m->file(request.param(QStringLiteral("id")));
        if (!file || !file->completed)
            return FakeReply::error(404, QStringLiteral("FILE_NOT_FOUND"));
        return FakeReply::json(QJsonObject{
            {QStringLiteral("url"),
             m->presignedUrl(QStringLiteral("files"), file->id, m->downloadUrlLifetimeSecs)
                 .toString(QUrl::FullyEncoded)},
            {QStringLiteral("expiresIn"), m->downloadUrlLifetimeSecs}});
    });

    router.add("GET", QStringLiteral("/storage/files/{id}"), [m](const FakeRequest& request) {
        const QString id = request.param(QStringLiteral("id"));
        const QString check = m->checkPresigned(QStringLiteral("files"), id, request.query);
        if (!check.isEmpty())
            return storageError(403, check == QLatin1String("expired")
                                         ? QStringLiteral("AccessDenied")
                                         : QStringLiteral("SignatureDoesNotMatch"));
        const FakeFile* file = m->file(id);
        if (!file || !file->completed) return storageError(404, QStringLiteral("NoSuchKey"));
        // The bytes are served with the content type stored for the file.
        return FakeReply::bytes(file->data, file->contentType.toLatin1());
    });
}
