#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QList>
#include <QString>
#include <optional>

class QVBoxLayout;

// A pop-up menu of rows (symbol, label) and thin separators, opened at the pointer. Choosing
// a row closes it and reports the row's value; a press outside or Escape closes it without
// one. Arrow keys move between rows, Enter or Space chooses.
class DunapPopupMenu : public QFrame {
    Q_OBJECT
  public:
    // One entry; a separator has no value.
    struct Entry {
        QString value;
        QString text;
        char32_t glyph = 0;
        QColor iconColor;
        std::optional<QColor> textColor;  // near-white unless given
        bool isSeparator() const { return value.isEmpty(); }
        bool operator==(const Entry&) const = default;
    };

    class Row : public QAbstractButton {
      public:
        Row(Entry entry, QWidget* parent);
        const Entry& entry() const { return _entry; }
        QSize sizeHint() const override;

      protected:
        void paintEvent(QPaintEvent* event) override;
        void enterEvent(QEnterEvent* event) override;
        void leaveEvent(QEvent* event) override;

      private:
        Entry _entry;
        bool _hovered = false;
    };

    explicit DunapPopupMenu(QWidget* parent = nullptr);
    void setEntries(const QList<Entry>& entries);
    const QList<Entry>& entries() const { return _entries; }
    QList<Row*> rows() const { return _rows; }
    Row* row(const QString& value) const;

    // Shows the menu with its corner at `globalPos`, kept on the screen.
    void popup(const QPoint& globalPos);
    // Chooses a row as a click would.
    void choose(const QString& value);

  signals:
    void chosen(const QString& value);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    // The box's shadow is painted here, behind the box, from a cached picture.
    void paintEvent(QPaintEvent* event) override;

  private:
    QFrame* _box;
    QVBoxLayout* _column;
    QList<Entry> _entries;
    QList<Row*> _rows;
    bool _done = false;
};
