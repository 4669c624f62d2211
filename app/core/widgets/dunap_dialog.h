#pragma once

#include <QColor>
#include <QDialog>
#include <QPointer>

#include "core/widgets/dunap_modal_barrier.h"
class QFrame;
class QHBoxLayout;
class DunapLabel;
class QPushButton;
class QVBoxLayout;

// The dialog frame every dialog of the client uses: a raised box with rounded corners and a
// hairline border, a title, a content area and a row of actions at the end edge, shown over
// a modal barrier that dims the parent window.
class DunapDialog : public QDialog {
    Q_OBJECT
  public:
    enum class ButtonVariant { raised, text, danger };

    explicit DunapDialog(QWidget* parent = nullptr);
    ~DunapDialog() override;

    // The title is plain text; `glyph`, when given, stands before it in the icon font.
    void setTitle(const QString& title, char32_t glyph = 0, const QColor& glyphColor = {});
    QString title() const;
    QVBoxLayout* contentLayout() const { return _content; }
    QHBoxLayout* actionsLayout() const { return _actions; }
    QFrame* frame() const { return _frame; }
    // Adds a button to the actions row; it never becomes a default button, so Enter alone
    // answers nothing.
    QPushButton* addButton(const QString& text, ButtonVariant variant, const QString& objectName);

    // Whether a press on the barrier closes the dialog (rejecting it). On by default.
    void setBarrierDismissible(bool dismissible) { _barrierDismissible = dismissible; }
    DunapModalBarrier* barrier() const { return _barrier; }

  protected:
    // The card's shadow is painted here, behind the card, from a cached picture.
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Takes its size hint and stands in the middle of the parent's window.
    void centreOnParent();

  private:
    QFrame* _frame;
    DunapLabel* _title;
    QVBoxLayout* _content;
    QHBoxLayout* _actions;
    QPointer<DunapModalBarrier> _barrier;
    bool _barrierDismissible = true;
};
