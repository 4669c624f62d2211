#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

class QLabel;

// Small pieces the three sign-in pages share.
namespace AuthForm {

// A small bold label above a field.
QLabel* fieldLabel(const QString& text, QWidget* parent = nullptr);
// A text field with a leading icon glyph and a hint.
QLineEdit* textField(const QString& objectName, char32_t icon, const QString& hint,
                     QWidget* parent = nullptr);
// The centred, widely spaced one-time-code field.
QLineEdit* codeField(const QString& objectName, const QString& hint, QWidget* parent = nullptr);
// Turns the Persian and Arabic-Indic digits typed into a field where a number is meant into
// ASCII ones, in the field itself (the one-time-code field does so already).
void asNumberField(QLineEdit* field);
// Hides a field's text behind "•".
void hidePassword(QLineEdit* field);
// Adds the eye button that shows and hides a password field.
void addRevealButton(QLineEdit* passwordField);

// A red-tinted box with an error icon; hidden while its text is empty.
class ErrorBox : public QWidget {
  public:
    explicit ErrorBox(QWidget* parent = nullptr);
    void setError(const QString& text);
    QString text() const;

  private:
    QLabel* _text;
};

// The green development-code box; hidden while its text is empty.
class DevCodeBox : public QWidget {
  public:
    explicit DevCodeBox(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

  private:
    QLabel* _text;
};

// The accent action button; while busy it is disabled and shows a spinner instead of its text.
class ActionButton : public QPushButton {
  public:
    ActionButton(const QString& objectName, QWidget* parent = nullptr);
    void setLabel(const QString& text);
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString _label;
    bool _busy = false;
    int _angle = 0;
    class QTimer* _spin = nullptr;
};

// A flat text button.
QPushButton* linkButton(const QString& objectName, QWidget* parent = nullptr);

}  // namespace AuthForm
