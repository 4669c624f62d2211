#pragma once

// Labelled placeholders for the screens the shell places before their own issues land. Each
// stands behind the constructor its real component will have; whoever builds a component
// deletes its placeholder here and keeps the call sites.

#include <QFrame>
#include <QString>

class AppScope;

// A plain panel naming the component it stands in for.
class PendingScreen : public QFrame {
    Q_OBJECT
  public:
    PendingScreen(const QString& componentName, const QString& detail, QWidget* parent);
    QString componentName() const { return objectName(); }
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
