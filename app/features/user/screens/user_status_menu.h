#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>

#include "core/widgets/dunap_dialog.h"

class AppScope;

// The small dialog in which the user picks his own presence status; a pick closes it.
class UserStatusMenu : public DunapDialog {
    Q_OBJECT
  public:
    explicit UserStatusMenu(AppScope& scope, QWidget* parent = nullptr);

    // One status row: its dot, its label, highlighted when it is the current status.
    class StatusRow : public QAbstractButton {
      public:
        StatusRow(QString status, QColor dot, QWidget* parent);
        const QString& status() const { return _status; }
        bool isSelected() const { return _selected; }
        void setSelected(bool selected);
        QSize sizeHint() const override;

      protected:
        void paintEvent(QPaintEvent* event) override;
        void enterEvent(QEnterEvent* event) override;
        void leaveEvent(QEvent* event) override;

      private:
        QString _status;
        QColor _dot;
        bool _selected = false;
        bool _hovering = false;
    };

    QList<StatusRow*> rows() const { return _rows; }

  public slots:
    void refresh();

  private:
    AppScope& _scope;
    QList<StatusRow*> _rows;
};
