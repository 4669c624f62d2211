#pragma once

#include <QJsonObject>
#include <QString>

#include "core/storage/chat_attachment_kind.h"
#include "core/utils/ordered_json.h"

// One stored file attached to a message.
struct ChatAttachmentDto {
    QString id;
    QString fileId;
    ChatAttachmentKind kind;
    QString fileName;
    QString contentType;
    qint64 size = 0;

    // The file's name or type decides the kind when it says audio, image or video; the sent
    // "kind" only decides for other files. Throws when "kind" or "size" is not a number.
    static ChatAttachmentDto fromJson(const QJsonObject& json);
    OrderedJson toJson() const;
};
