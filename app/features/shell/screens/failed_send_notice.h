#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class AppScope;

// Tells the user at once that a send failed, wherever they are, naming the chat it was for.
// When the composer of that chat is on screen and took its text back, that composer has told
// them already.
class FailedSendNotice : public QObject {
    Q_OBJECT
  public:
    FailedSendNotice(AppScope& scope, QWidget* anchor);

  private:
    void _check();
    void _tell();
    QString _chatName(bool direct, const QString& chatId, const QString& serverId) const;

    AppScope& _scope;
    QPointer<QWidget> _anchor;
    quint64 _told = 0;
};
