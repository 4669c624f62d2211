// libFuzzer target: every JSON record reader, with the local cache's round trip. A record
// that was read is written as the cache writes it; reading that back and writing it again
// must give the same text, so nothing a record held is lost after a restart.
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>
#include <cstdlib>

#include "core/utils/errors.h"
#include "features/auth/data/auth_tokens_response.h"
#include "features/auth/data/auth_user_dto.h"
#include "features/auth/data/captcha_response.h"
#include "features/auth/data/forgot_password_response.h"
#include "features/auth/data/send_otp_response.h"
#include "features/chat/data/chat_attachment_dto.h"
#include "features/chat/data/chat_message_dto.h"
#include "features/chat/data/link_preview_dto.h"
#include "features/direct_messages/data/direct_conversation_summary_dto.h"
#include "features/direct_messages/data/direct_message_preview_dto.h"
#include "features/direct_messages/data/direct_user_dto.h"
#include "features/direct_messages/data/direct_user_lookup_dto.h"
#include "features/server/data/server_channel_dto.h"
#include "features/server/data/server_detail_dto.h"
#include "features/server/data/server_invitation_dto.h"
#include "features/server/data/server_invite_link_dto.h"
#include "features/server/data/server_member_dto.h"
#include "features/server/data/server_permissions_dto.h"
#include "features/server/data/server_role_dto.h"
#include "features/server/data/server_summary_dto.h"
#include "features/server/data/voice_state_dto.h"
#include "features/user/data/user_profile_dto.h"

namespace {

// Reads the input, writes it out, reads that output back and writes it again, then compares the
// two written texts and not the input, because the reader may drop or normalise fields the fuzzer
// made up.
template <typename Record>
void roundTrip(const QJsonObject& json) {
    // An AppException means the reader rejected the input, which is allowed; any other exception
    // escapes and libFuzzer reports it.
    try {
        const QByteArray written = Record::fromJson(json).toJson().toJson();
        const QJsonObject reread = QJsonDocument::fromJson(written).object();
        const QByteArray again = Record::fromJson(reread).toJson().toJson();
        if (again != written) {
            std::fprintf(stderr, "property broken: the cache round trip changed a record\n%s\n%s\n",
                         written.constData(), again.constData());
            // Aborting makes libFuzzer keep this input as a crash, with both texts already printed
            // above.
            std::abort();
        }
    } catch (const AppException&) {
    }
}

// For records that are only read, the one property checked is that reading returns or throws
// AppException.
template <typename Record>
void readOnly(const QJsonObject& json) {
    try {
        (void)Record::fromJson(json);
    } catch (const AppException&) {
    }
}

// Each object the fuzzer supplies goes through every listed reader, so one input covers all record
// types.
void everyReader(const QJsonObject& json) {
    roundTrip<AuthUserDto>(json);
    roundTrip<ChatAttachmentDto>(json);
    roundTrip<ChatMessageDto>(json);
    roundTrip<LinkPreviewDto>(json);
    roundTrip<DirectConversationSummaryDto>(json);
    roundTrip<DirectMessagePreviewDto>(json);
    roundTrip<DirectUserDto>(json);
    roundTrip<ServerChannelDto>(json);
    roundTrip<ServerDetailDto>(json);
    roundTrip<ServerMemberDto>(json);
    roundTrip<ServerPermissionsDto>(json);
    roundTrip<ServerRoleDto>(json);
    roundTrip<ServerSummaryDto>(json);
    readOnly<AuthTokensResponse>(json);
    readOnly<CaptchaResponse>(json);
    readOnly<ForgotPasswordResponse>(json);
    readOnly<SendOtpResponse>(json);
    readOnly<DirectUserLookupDto>(json);
    readOnly<ServerInvitationDto>(json);
    readOnly<ServerInviteLinkDto>(json);
    readOnly<VoiceStateDto>(json);
    readOnly<UserProfileDto>(json);
}

}  // namespace

// libFuzzer calls this once per generated input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // fromRawData wraps the fuzzer's buffer without a copy; unparsable input gives a null
    // document, and the code below does nothing with it.
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    // A record, a list of records, or a fixture file: an object of named records.
    if (doc.isObject()) {
        everyReader(doc.object());
        // Each object-valued member is tried too, covering fixture files that hold named records.
        for (const QJsonValue& v : doc.object())
            if (v.isObject()) everyReader(v.toObject());
    }
    // doc.array() is empty for anything but an array, so this loop runs only for a top-level list.
    for (const QJsonValue& v : doc.array())
        if (v.isObject()) everyReader(v.toObject());
    return 0;
}
