#pragma once

#include <QWidget>

class AppLocalizations;
class QLabel;
class QPushButton;

// The interface language: Persian or English, switched at once with the writing direction.
class AppearanceSettingsTab : public QWidget {
    Q_OBJECT
  public:
    explicit AppearanceSettingsTab(AppLocalizations& l10n, QWidget* parent = nullptr);

  public slots:
    void refresh();

  private:
    AppLocalizations& _l10n;
    QLabel* _label;
    QPushButton* _faButton;
    QPushButton* _enButton;
};
