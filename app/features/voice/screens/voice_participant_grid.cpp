/*
 * Lays participant cards out over a scrollable canvas. setParticipants matches existing cards to
 * the new list by normalised user id, creates cards for newcomers and discards the rest; it then
 * hands each card its state and tap callback and runs _layout, which resizeEvent also runs.
 * _layout gives a lone participant one centred card of aspect 1.55. Otherwise it picks columns
 * with columnsFor and sizes cells at aspect 1.6. Up to six cards are shrunk to fit the body with
 * no vertical scroll; seven or more keep full cell width and let the canvas grow and scroll.
 */
#include "features/voice/screens/voice_participant_grid.h"

#include <QScrollArea>
#include <QScrollBar>
#include <cmath>

#include "core/utils/ids.h"
#include "features/voice/screens/voice_participant_card.h"

namespace {
// Space between cells, both across and down, in pixels.
constexpr int gridGap = 14;
constexpr qreal cellAspect = 1.6;
constexpr qreal singleAspect = 1.55;
}  // namespace

VoiceParticipantGrid::VoiceParticipantGrid(AppScope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _scroll(new QScrollArea(this)), _canvas(new QWidget) {
    setObjectName(QStringLiteral("voice_grid"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidgetResizable(false);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _scroll->viewport()->setAutoFillBackground(false);
    _canvas->setAutoFillBackground(false);
    _canvas->setObjectName(QStringLiteral("voice_grid_canvas"));
    _scroll->setWidget(_canvas);
}

// Example: 5 cards in 800 px give 2 columns; 4 cards in 500 px give 1; 7 cards in 950 px give 3.
int VoiceParticipantGrid::columnsFor(int count, int usableWidth) {
    if (count <= 1) return 1;
    if (count <= 4) return usableWidth >= 540 ? 2 : 1;
    if (usableWidth >= 900) return 3;
    return usableWidth >= 520 ? 2 : 1;
}

bool VoiceParticipantGrid::scrolls() const {
    return _canvas->height() > _scroll->viewport()->height();
}

void VoiceParticipantGrid::setParticipants(const QList<VoiceStateDto>& participants) {
    // Cards are kept by person, so a video keeps its picture (and a border its transition)
    // when someone before it leaves; a person listed twice gets a second card.
    QHash<QString, QList<VoiceParticipantCard*>> byId;
    // Old cards grouped by normalised id; a list per id, so duplicates each keep one card.
    for (VoiceParticipantCard* card : std::as_const(_cards))
        byId[ids::normalize(card->participant().userId)] << card;
    QList<VoiceParticipantCard*> cards;
    cards.reserve(participants.size());
    for (const VoiceStateDto& p : participants) {
        auto it = byId.find(ids::normalize(p.userId));
        // takeFirst hands each old card out once, so a second entry for the same person falls
        // through to a new card.
        if (it != byId.end() && !it->isEmpty()) {
            cards << it->takeFirst();
            continue;
        }
        auto* card = new VoiceParticipantCard(_scope, _canvas);
        card->show();
        cards << card;
    }
    // Whatever is still in byId matched nobody in the new list.
    for (const QList<VoiceParticipantCard*>& gone : std::as_const(byId))
        for (VoiceParticipantCard* widget : gone) VoiceUi::discard(widget);
    _cards = cards;
    const bool single = participants.size() == 1;
    for (int i = 0; i < participants.size(); ++i) {
        VoiceParticipantCard* card = _cards[i];
        // Only a list of exactly one makes a large card.
        card->setLarge(single);
        card->setParticipant(participants[i]);
        const QString userId = participants[i].userId;
        // The id is captured by value, so the callback keeps it after the list is replaced.
        card->onTap = [this, userId] {
            if (onTap) onTap(userId);
        };
    }
    _layout();
}

void VoiceParticipantGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _layout();
}

void VoiceParticipantGrid::_layout() {
    _scroll->setGeometry(rect());
    const int n = _cards.size();
    const qreal W = width();
    const qreal H = height();
    // Usable area: 20 px margins left and right, 16 px top and bottom, floored at 1 so later
    // divisions stay positive.
    const qreal a = std::max(W - 40, 1.0);
    const qreal b = std::max(H - 32, 1.0);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // With no cards the scroll area is still resized first, but the canvas keeps its old size.
    if (n == 0) return;
    if (n == 1) {
        // Width capped at 620, height from the aspect and capped at the body, then width shrunk to
        // match. Example W=1000, H=600: a=960, w=620, h=min(400, 568)=400, w stays 620.
        qreal w = std::min(a, 620.0);
        const qreal h = std::min(w / singleAspect, b);
        w = std::min(w, singleAspect * h);
        _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _canvas->resize(static_cast<int>(W), static_cast<int>(H));
        _cards[0]->setGeometry(QRectF((W - w) / 2, (H - h) / 2, w, h).toRect());
        _columns = 1;
        return;
    }
    _columns = columnsFor(n, static_cast<int>(a));
    const int c = _columns;
    // Wider grids are allowed only when three columns are in use.
    const qreal maxWidth = (n <= 2 || c == 2) ? 960 : 1160;
    // Ceiling division: 5 cards in 2 columns give 3 rows.
    const int rows = (n + c - 1) / c;
    const bool fills = n >= 7;
    qreal gridWidth = std::min(a, maxWidth);
    if (!fills) {
        // Up to six the grid stands whole in the body: narrower cells rather than a scroll.
        const qreal tallestCell = std::max(1.0, (b - (rows - 1) * gridGap) / rows);
        gridWidth = std::min(gridWidth, c * tallestCell * cellAspect + (c - 1) * gridGap);
    }
    const qreal cellW = (gridWidth - (c - 1) * gridGap) / c;
    const qreal cellH = cellW / cellAspect;
    const qreal gridHeight = rows * cellH + (rows - 1) * gridGap;
    _scroll->setVerticalScrollBarPolicy(fills ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The grid is centred inside the 20 px margins.
    const qreal left = 20 + (a - gridWidth) / 2;
    const qreal top = fills ? 16 : 16 + std::max(0.0, (b - gridHeight) / 2);
    // The canvas is at least the body's height, and taller only when the rows reach past it.
    _canvas->resize(static_cast<int>(W), static_cast<int>(std::max(H, top + gridHeight + 16)));
    for (int i = 0; i < n; ++i) {
        const int row = i / c;
        const int col = i % c;
        qreal x = left + col * (cellW + gridGap);
        // Right to left mirrors each x across the full width, so column 0 sits at the right.
        if (rtl) x = W - x - cellW;
        _cards[i]->setGeometry(QRectF(x, top + row * (cellH + gridGap), cellW, cellH).toRect());
    }
}
