/*
 * Reads and writes one attachment's JSON, letting the file's name and content type decide its kind
 * before the sent "kind" is trusted.
 */
#include "features/chat/data/chat_attachment_dto.h"

#include "core/utils/file_helper.h"
#include "core/utils/json_fields.h"

using namespace JsonFields;

ChatAttachmentDto ChatAttachmentDto::fromJson(const QJsonObject& json) {
    ChatAttachmentDto a;
    a.id = string(json, {"id"});
    a.fileId = string(json, {"fileId"});
    a.fileName = string(json, {"fileName"});
    a.contentType = string(json, {"contentType"});
    a.size = integer64(json, {"size"});
    // When "kind" is absent it starts as file. It survives only when the name and type match none
    // of audio, image or video.
    qint64 kind = integer64(json, {"kind"}, ChatAttachmentKind::file.value);
    // The checks run in order and the first match wins, so a file that passes both the audio and
    // the image test becomes audio.
    if (FileHelper::isAudio(a.fileName, a.contentType)) {
        kind = ChatAttachmentKind::audio.value;
    } else if (FileHelper::isImage(a.fileName, a.contentType)) {
        kind = ChatAttachmentKind::image.value;
    } else if (FileHelper::isVideo(a.fileName, a.contentType)) {
        kind = ChatAttachmentKind::video.value;
    }
    a.kind = ChatAttachmentKind::fromValue(kind);
    return a;
}

// Writes the decided kind, not the one received, so a cached attachment reads back as the same
// kind.
OrderedJson ChatAttachmentDto::toJson() const {
    return OrderedJson::object({
        {"id", id},
        {"fileId", fileId},
        {"kind", kind.value},
        {"fileName", fileName},
        {"contentType", contentType},
        {"size", size},
    });
}
