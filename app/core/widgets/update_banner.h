#pragma once

#include <QWidget>

class AppLocalizations;
class DunapHoverIconButton;
class DunapSpinner;
class QLabel;
class QProgressBar;
class QPushButton;
class UpdateService;

// The notice at the top of the shell while an update downloads or waits for a restart.
// Once dismissed it stays hidden for its whole life.
class UpdateBanner : public QWidget {
    Q_OBJECT
  public:
    UpdateBanner(UpdateService& updates, AppLocalizations& localizations,
                 QWidget* parent = nullptr);

    bool isDismissed() const { return _dismissed; }

  public slots:
    void refresh();

  private:
    void _dismiss();

    UpdateService& _updates;
    AppLocalizations& _localizations;
    bool _dismissed = false;
    QLabel* _icon = nullptr;
    DunapSpinner* _spinner = nullptr;
    QLabel* _text = nullptr;
    QProgressBar* _progress = nullptr;
    QPushButton* _restart = nullptr;
    DunapHoverIconButton* _dismissButton = nullptr;
};
