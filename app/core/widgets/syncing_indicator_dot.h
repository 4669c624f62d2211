#pragma once

#include <QWidget>

class DunapSpinner;
class QGraphicsOpacityEffect;
class QVariantAnimation;

// A small spinner beside a header while a list is being synchronised. Idle, it takes no room
// at all, so the header closes up; a change cross-fades over 180 ms.
class SyncingIndicatorDot : public QWidget {
    Q_OBJECT
  public:
    static constexpr int spinnerSize = 13;
    static constexpr int sideSpace = 6;
    static constexpr int fadeMs = 180;

    explicit SyncingIndicatorDot(QWidget* parent = nullptr);

    void setSyncing(bool isSyncing);
    bool isSyncing() const { return _isSyncing; }
    // "syncing" or "idle": the state the widget shows or is fading to.
    QString stateKey() const;
    DunapSpinner* spinner() const { return _spinner; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  private:
    void settle();

    bool _isSyncing = false;
    bool _occupied = false;
    DunapSpinner* _spinner;
    QGraphicsOpacityEffect* _opacity;
    QVariantAnimation* _fade;
};
