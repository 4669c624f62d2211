#pragma once

// Labelled placeholders for the screens and dialogs the shell places before their own issues
// land. Each stands behind the constructor (or opener) its real component will have; whoever
// builds a component deletes its placeholder here and keeps the call sites.

#include <QFrame>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

#include "core/widgets/dunap_dialog.h"
#include "features/server/data/server_channel_dto.h"
#include "features/server/data/server_detail_dto.h"
#include "features/server/data/server_summary_dto.h"
#include "features/server/data/voice_state_dto.h"

class AppScope;

// A plain panel naming the component it stands in for.
class PendingScreen : public QFrame {
    Q_OBJECT
  public:
    PendingScreen(const QString& componentName, const QString& detail, QWidget* parent);
    QString componentName() const { return objectName(); }
};

// A dialog frame naming the dialog it stands in for; opened modal, deleted when closed.
class PendingDialog : public DunapDialog {
    Q_OBJECT
  public:
    PendingDialog(const QString& componentName, const QString& detail, QWidget* parent);
};

// Messaging: the composer under the feed.
class MessageInputBar : public PendingScreen {
    Q_OBJECT
  public:
    MessageInputBar(AppScope& scope, const QString& hintText, QWidget* parent = nullptr);
};

// Messaging: the conversation list beside the direct-message view.
class DirectMessagesSidebar : public PendingScreen {
    Q_OBJECT
  public:
    explicit DirectMessagesSidebar(AppScope& scope, QWidget* parent = nullptr);
};

// Messaging: the open direct conversation.
class DirectMessagesChatView : public PendingScreen {
    Q_OBJECT
  public:
    explicit DirectMessagesChatView(AppScope& scope, QWidget* parent = nullptr);
};

// Voice: the call view filling the pane of a voice channel.
class VoiceCallView : public PendingScreen {
    Q_OBJECT
  public:
    VoiceCallView(AppScope& scope, std::function<void()> onMembersPressed,
                  QWidget* parent = nullptr);
};

// Voice: the connection bar above the user bar; takes no room while not in a call.
class VoiceControlBar : public PendingScreen {
    Q_OBJECT
  public:
    explicit VoiceControlBar(AppScope& scope, QWidget* parent = nullptr);
};

class CreateServerDialog : public PendingDialog {
    Q_OBJECT
  public:
    explicit CreateServerDialog(AppScope& scope, QWidget* parent = nullptr);
};

class CreateChannelDialog : public PendingDialog {
    Q_OBJECT
  public:
    explicit CreateChannelDialog(AppScope& scope, QWidget* parent = nullptr);
};

class ServerInvitationsDialog : public PendingDialog {
    Q_OBJECT
  public:
    explicit ServerInvitationsDialog(AppScope& scope, QWidget* parent = nullptr);
};

class InviteMemberDialog : public PendingDialog {
    Q_OBJECT
  public:
    InviteMemberDialog(AppScope& scope, ServerDetailPtr server, QWidget* parent = nullptr);
};

class ServerSettingsDialog : public PendingDialog {
    Q_OBJECT
  public:
    ServerSettingsDialog(AppScope& scope, ServerDetailPtr server, QWidget* parent = nullptr);
};

// The menus open at a screen position over `context`'s window.
struct ServerContextMenu {
    static void show(AppScope& scope, QWidget* context, QPoint globalPosition,
                     std::function<void()> onSwitchToCommunity, const ServerSummaryDto& server,
                     ServerDetailPtr detail);
};

struct ChannelContextMenu {
    static void show(AppScope& scope, QWidget* context, const ServerChannelDto& channel,
                     QPoint globalPosition, ServerDetailPtr server);
};

struct ParticipantActionDialog {
    static void show(AppScope& scope, QWidget* context, const VoiceStateDto& participant);
};
