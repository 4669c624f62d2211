#pragma once

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QValidator>
#include <optional>

class AppLocalizations;
class DunapElidedLabel;
class DunapSpinner;
class QPlainTextEdit;
class QWidget;

// Pieces the dialogs share (server, channel and settings dialogs): icon glyphs, labels, the
// inline error line, a button that turns into a spinner while its request runs, and the role
// colour rule.
namespace DialogParts {

namespace Glyph {
inline constexpr char32_t hash = 0xE9EF;
inline constexpr char32_t speaker = 0xE050;
inline constexpr char32_t personAdd = 0xE7FE;
inline constexpr char32_t personRemove = 0xEF66;
inline constexpr char32_t bellOff = 0xE7F6;
inline constexpr char32_t bellRinging = 0xE7F7;
inline constexpr char32_t copy = 0xE14D;
inline constexpr char32_t bin = 0xE872;
inline constexpr char32_t exit = 0xE879;
inline constexpr char32_t addCircle = 0xE148;
inline constexpr char32_t gear = 0xE8B8;
inline constexpr char32_t readMark = 0xF18B;
inline constexpr char32_t hangUp = 0xE0B1;
inline constexpr char32_t shield = 0xE9E0;
inline constexpr char32_t link = 0xE157;
inline constexpr char32_t lock = 0xE897;
inline constexpr char32_t globe = 0xE80B;
inline constexpr char32_t search = 0xE8B6;
inline constexpr char32_t star = 0xE838;
inline constexpr char32_t checkCircle = 0xE86C;
inline constexpr char32_t cancelCircle = 0xE5C9;
inline constexpr char32_t close = 0xE5CD;
inline constexpr char32_t warning = 0xE002;
inline constexpr char32_t add = 0xE145;
inline constexpr char32_t info = 0xE88E;
inline constexpr char32_t group = 0xE7EF;
inline constexpr char32_t forum = 0xE0BF;
inline constexpr char32_t clear = 0xE14C;
}  // namespace Glyph

// A label drawn in the icon font.
QLabel* glyphLabel(char32_t glyph, const QColor& color, int size, QWidget* parent);
// Sets an elided label's text; its tooltip holds the whole text.
void setElidedText(DunapElidedLabel* label, const QString& text);
// A small caption above a field.
QLabel* fieldLabel(const QString& objectName, QWidget* parent);
// The error line of a dialog: error colour, wrapped, hidden while it holds no text.
QLabel* errorLine(const QString& objectName, QWidget* parent);
void setErrorText(QLabel* line, const QString& text);
// Shows a holder's error text (translated where it is a known code), else `fallback`.
void showFailure(QLabel* line, const AppLocalizations& l10n, const std::optional<QString>& error,
                 const QString& fallback);
// A round cross button that closes a dialog.
QPushButton* closeButton(const QString& objectName, QWidget* parent);
QWidget* divider(QWidget* parent);
// An icon button (glyph only) with a hover tint.
QPushButton* iconButton(char32_t glyph, const QColor& color, const QString& objectName,
                        QWidget* parent, int size = 20);

// Where a note outlives the dialogs: the window under every dialog stacked on `widget`.
QWidget* noteAnchor(QWidget* widget);

// A role's colour: its colour text without "#" (every one, or only the first), "FF" in front,
// read as a hexadecimal ARGB number; `fallback` when that reading fails. Without any digits
// the colour of a role the server sent none for (#94a3b8): "FF" alone would read as a fully
// transparent blue.
QColor roleColor(const QString& text, bool everyHash, const QColor& fallback);
// The colour a role takes when the server sends none.
inline const QColor defaultRoleColor{0x94, 0xA3, 0xB8};

// Characters as the user sees them (grapheme clusters), not UTF-16 units.
int perceivedLength(const QString& text);

// Refuses input longer than `limit` user-perceived characters.
// Keeps a multi-line field at most `limit` user-perceived characters: an edit that goes past it
// is undone.
void limitPlainText(QPlainTextEdit* field, int limit);
// Keeps a multi-line field's lines at the interface's start edge, also after a language
// switch: QPlainTextEdit draws every line from the left, Persian ones in a Persian window too.
void alignWithInterface(QPlainTextEdit* field);

class PerceivedLengthValidator : public QValidator {
  public:
    PerceivedLengthValidator(int limit, QObject* parent) : QValidator(parent), _limit(limit) {}
    State validate(QString& input, int& pos) const override;

  private:
    int _limit;
};

}  // namespace DialogParts

// A push button that shows a small spinner instead of its label while busy, and is disabled
// meanwhile.
class BusyButton : public QPushButton {
    Q_OBJECT
  public:
    BusyButton(const QString& objectName, QWidget* parent);
    void setLabel(const QString& text);
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    DunapSpinner* spinner() const { return _spinner; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QString _label;
    bool _busy = false;
    DunapSpinner* _spinner;
};
