#pragma once

#include <QFrame>
#include <functional>

class DunapHoverIconButton;

// The bar of quick actions floating over a hovered message: Add Reaction, Reply, Copy, Edit,
// Delete and More. An action that is not given has no button.
class MessageHoverToolbar : public QFrame {
    Q_OBJECT
  public:
    using Action = std::function<void()>;

    struct Actions {
        bool isOwnMessage = false;
        bool hasText = false;
        Action onAddReaction;
        Action onReply;
        Action onCopy;
        Action onEdit;
        Action onDelete;
        Action onMore;
    };

    explicit MessageHoverToolbar(Actions actions, QWidget* parent = nullptr);

    // The tooltips of the buttons shown, in order.
    QStringList buttonTooltips() const;
    DunapHoverIconButton* button(const QString& tooltip) const;

  signals:
    void pointerEntered();
    void pointerLeft();

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QList<DunapHoverIconButton*> _buttons;
};
