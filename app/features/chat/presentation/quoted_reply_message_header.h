#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

// The line above a reply: a reply icon, the quoted user's name in a tinted chip and the quoted
// snippet cut to one line. The whole line is clickable.
class QuotedReplyMessageHeader : public QWidget {
    Q_OBJECT
  public:
    QuotedReplyMessageHeader(QString username, QString snippet, QColor accentColor,
                             std::function<void()> onTap, QWidget* parent = nullptr);

    const QString& username() const { return _username; }
    const QString& snippet() const { return _snippet; }
    QColor accentColor() const { return _accentColor; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    QString _username;
    QString _snippet;
    QColor _accentColor;
    std::function<void()> _onTap;
    bool _hovered = false;
};
