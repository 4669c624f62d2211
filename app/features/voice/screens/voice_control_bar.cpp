/*
 * Shows a compact strip for an active or pending voice session: a state line, a latency figure,
 * the channel name and a disconnect button. Every field is filled by refresh(), which the
 * constructor calls once and which then runs on each change notification from the voice holder and
 * from the localizations. refresh() also hides the whole strip when the session is neither
 * connected nor connecting. A left click released anywhere on the strip opens the current channel
 * through the server holder, and the round button starts leaving the call.
 */
#include "features/voice/screens/voice_control_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_label.h"
#include "features/server/state/server_provider.h"
#include "features/voice/screens/voice_ui.h"
#include "features/voice/state/voice_provider.h"

VoiceControlBar::VoiceControlBar(AppScope& scope, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _state(new DunapElidedLabel(this)),
      _latency(new DunapLabel(this)),
      _channel(new DunapElidedLabel(this)),
      _disconnect(new VoiceRoundButton(VoiceUi::Icon::callEnd, 44, 16, this)) {
    setObjectName(QStringLiteral("voice_control_bar"));
    // The whole strip acts as one tap target for opening the channel, hence the hand cursor over
    // all of it.
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12 - 6, 8);  // the tap area's own margin makes up the rest
    row->setSpacing(10);
    auto* tile = new DunapLabel(DunapFonts::glyph(VoiceUi::Icon::graphicEq), this);
    tile->setFont(DunapFonts::icons(16));
    tile->setAlignment(Qt::AlignCenter);
    tile->setFixedSize(28, 28);
    tile->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 6px;")
                            .arg(DunapStyleSheet::css(VoiceUi::green()),
                                 DunapStyleSheet::css(VoiceUi::withAlpha(VoiceUi::green(), 0.15))));
    row->addWidget(tile);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    auto* first = new QHBoxLayout;
    first->setSpacing(4);
    _state->setObjectName(QStringLiteral("voice_bar_state"));
    _state->setFont(DunapFonts::text(11, QFont::Bold));
    _latency->setObjectName(QStringLiteral("voice_bar_latency"));
    _latency->setFont(DunapFonts::text(9, QFont::Bold));
    _latency->setLayoutDirection(Qt::LeftToRight);
    first->addWidget(_state, 1);
    first->addWidget(_latency);
    column->addLayout(first);
    _channel->setObjectName(QStringLiteral("voice_bar_channel"));
    _channel->setFont(DunapFonts::text(12, QFont::DemiBold));
    _channel->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textPrimary())));
    column->addWidget(_channel);
    // The three labels let mouse events through, so a click on any text still reaches the strip's
    // mouseReleaseEvent and opens the channel.
    for (QLabel* label : {static_cast<QLabel*>(_state), _latency, static_cast<QLabel*>(_channel)})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addLayout(column, 1);
    // A 44 x 44 tap area around the 32 x 32 circle.
    _disconnect->setInset(6);
    _disconnect->setObjectName(QStringLiteral("voice_bar_disconnect"));
    _disconnect->setColors(VoiceUi::withAlpha(VoiceUi::red(), 0.18), VoiceUi::red());
    row->addWidget(_disconnect);
    // The leave task is started without waiting; the strip updates when the holder's next change
    // notification calls refresh().
    connect(_disconnect, &VoiceRoundButton::clicked, this,
            [this] { startDetached(_scope.voiceProvider().leaveVoice()); });
    connect(&_scope.voiceProvider(), &VoiceProvider::changed, this, &VoiceControlBar::refresh);
    connect(&_scope.appLocalizations(), &AppLocalizations::changed, this,
            &VoiceControlBar::refresh);
    // The first refresh sets visibility, text and colours before the widget is shown, instead of
    // waiting for the first notification.
    refresh();
}

void VoiceControlBar::refresh() {
    const VoiceProvider& voice = _scope.voiceProvider();
    const AppLocalizations& l10n = _scope.appLocalizations();
    // Hiding the widget removes it from its parent's layout, so the strip takes no room when there
    // is no session.
    setVisible(voice.isConnected() || voice.isConnecting());
    setLayoutDirection(l10n.textDirection());
    // Reconnecting counts only while connected, so a first connection always reads as connecting
    // and never in amber.
    const bool reconnecting = voice.isConnected() && voice.isReconnecting();
    _state->setFullText(l10n.t(reconnecting          ? QStringLiteral("voice.reconnecting")
                               : voice.isConnected() ? QStringLiteral("voice.connected")
                                                     : QStringLiteral("voice.connecting")));
    VoiceUi::restyle(
        _state, QStringLiteral("color: %1;")
                    .arg(DunapStyleSheet::css(reconnecting ? VoiceUi::amber() : VoiceUi::green())));
    // The last round trip says nothing while the connection is being restored.
    _latency->setVisible(voice.isConnected() && !reconnecting);
    // The colour is kept in a member so latencyColor() returns the same value that styles the
    // label.
    _latencyColor = VoiceUi::latencyColor(voice.latencyMs());
    _latency->setText(VoiceUi::latencyBarText(voice.latencyMs()));
    VoiceUi::restyle(_latency,
                     QStringLiteral("color: %1;").arg(DunapStyleSheet::css(_latencyColor)));
    const auto& name = voice.currentChannelName();
    _channel->setVisible(name.has_value());
    // An absent channel name leaves an empty text behind a hidden label, so the label never keeps
    // the previous channel's name.
    _channel->setOutsideText(name.value_or(QString()));
    _disconnect->setToolTip(l10n.t(QStringLiteral("voice.disconnect")));
}

void VoiceControlBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The gradient runs from the start edge to the end edge, so in right-to-left the first stop
    // sits on the right.
    QLinearGradient fill(rtl ? width() : 0, 0, rtl ? 0 : width(), 0);
    fill.setColorAt(0, QColor(0x12, 0x2A, 0x22));
    fill.setColorAt(1, DunapColors::drawer());
    p.fillRect(rect(), fill);
    // A faint white hairline on the top and bottom rows separates the strip from its neighbours.
    p.setPen(QColor(255, 255, 255, 0x12));
    p.drawLine(0, 0, width(), 0);
    p.drawLine(0, height() - 1, width(), height() - 1);
}

void VoiceControlBar::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left button released inside the strip counts, so pressing and then dragging off
    // cancels the tap.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // Nothing is selected while the holder has no current channel id, for example while still
    // connecting.
    if (const auto& channelId = _scope.voiceProvider().currentChannelId())
        _scope.serverProvider().selectChannel(*channelId);
}
