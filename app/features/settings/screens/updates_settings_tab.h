#pragma once

#include <QWidget>

class AppLocalizations;
class QLabel;
class QProgressBar;
class QPushButton;
class UpdateService;

// The running version, the update state, and the one action that fits it.
class UpdatesSettingsTab : public QWidget {
    Q_OBJECT
  public:
    UpdatesSettingsTab(AppLocalizations& l10n, UpdateService& updates, QWidget* parent = nullptr);

    // The version shown when the updater reports none: the build's own.
    static QString buildVersion();

  public slots:
    void refresh();

  private:
    AppLocalizations& _l10n;
    UpdateService& _updates;
    QLabel* _version;
    QLabel* _status;
    QProgressBar* _progress;
    QPushButton* _restartButton;
    QPushButton* _checkButton;
};
