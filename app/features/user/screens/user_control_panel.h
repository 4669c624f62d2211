#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

class AppScope;
class DunapAvatar;
class DunapElidedLabel;
class QLabel;

// The signed-in user's bar at the foot of the sidebars: avatar with status and name (both
// open the status menu), microphone and deafen toggles, and the settings button.
class UserControlPanel : public QWidget {
    Q_OBJECT
  public:
    explicit UserControlPanel(AppScope& scope, QWidget* parent = nullptr);

    // The bar's round icon button; `active` paints the glyph in the active colour.
    class UserBarIconButton : public QAbstractButton {
      public:
        UserBarIconButton(const QString& objectName, QWidget* parent);
        void setGlyph(char32_t glyph);
        void setActive(bool active);
        void setActiveColor(const QColor& color);
        char32_t glyph() const { return _glyph; }
        bool isActive() const { return _active; }
        bool isHovering() const { return _hovering; }
        QSize sizeHint() const override { return QSize(30, 36); }

      protected:
        void paintEvent(QPaintEvent* event) override;
        void enterEvent(QEnterEvent* event) override;
        void leaveEvent(QEvent* event) override;

      private:
        char32_t _glyph = 0;
        bool _active = false;
        bool _hovering = false;
        QColor _activeColor;
    };

    QString displayName() const;

  public slots:
    void refresh();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _openStatusMenu();
    void _openSettings();

    AppScope& _scope;
    DunapAvatar* _avatar;
    QWidget* _nameBlock;
    DunapElidedLabel* _name;
    DunapElidedLabel* _tag;
    UserBarIconButton* _micButton;
    UserBarIconButton* _deafenButton;
    UserBarIconButton* _settingsButton;
};
