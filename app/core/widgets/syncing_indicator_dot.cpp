/*
 * Shows a spinner that fades in and out beside a header and collapses to zero size when idle.
 * setSyncing takes the room at once when syncing starts, then fades from whatever opacity is
 * current. When a fade ends, settle collapses the widget only if the latest state is idle. So a
 * quick idle-then-syncing switch keeps its room and the spinner.
 */
#include "core/widgets/syncing_indicator_dot.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QVariantAnimation>

#include "core/widgets/dunap_spinner.h"

SyncingIndicatorDot::SyncingIndicatorDot(QWidget* parent)
    : QWidget(parent),
      _spinner(new DunapSpinner(spinnerSize, 1.8, this)),
      _opacity(new QGraphicsOpacityEffect(this)),
      _fade(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("syncing_indicator_dot"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(sideSpace, 0, sideSpace, 0);
    layout->setSpacing(0);
    layout->addWidget(_spinner);
    // Fully transparent at first, so the first setSyncing(true) fades in from zero.
    _opacity->setOpacity(0);
    _spinner->setGraphicsEffect(_opacity);
    _fade->setDuration(fadeMs);
    connect(_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { _opacity->setOpacity(v.toReal()); });
    connect(_fade, &QVariantAnimation::finished, this, &SyncingIndicatorDot::settle);
    _spinner->hide();
    setFixedSize(0, 0);
}

QString SyncingIndicatorDot::stateKey() const {
    return _isSyncing ? QStringLiteral("syncing") : QStringLiteral("idle");
}

QSize SyncingIndicatorDot::sizeHint() const {
    // When occupied: 13 + 2 × 6 = 25 wide and 13 high.
    return _occupied ? QSize(spinnerSize + 2 * sideSpace, spinnerSize) : QSize(0, 0);
}

void SyncingIndicatorDot::setSyncing(bool isSyncing) {
    if (_isSyncing == isSyncing) return;
    _isSyncing = isSyncing;
    if (isSyncing) {
        // The room is taken at once; the spinner fades in within it.
        _occupied = true;
        setFixedSize(sizeHint());
        _spinner->show();
    }
    _fade->stop();
    // Starting from the current opacity lets a reversal in mid-fade carry on from where it is,
    // without a jump.
    _fade->setStartValue(_opacity->opacity());
    _fade->setEndValue(isSyncing ? 1.0 : 0.0);
    _fade->start();
}

void SyncingIndicatorDot::settle() {
    // A fade toward syncing also ends here; this guard keeps the spinner and its room then.
    if (_isSyncing) return;
    // The idle box has no size once the outgoing spinner has faded.
    _occupied = false;
    _spinner->hide();
    setFixedSize(0, 0);
}
