#pragma once

#include <QHash>
#include <QList>
#include <QWidget>
#include <functional>

#include "features/server/data/voice_state_dto.h"

class AppScope;
class QScrollArea;
class VoiceParticipantCard;

// The call view's grid: one large card for a single participant, else a fixed number of
// columns of cards (width : height = 1.6) that stands centred while it fits and scrolls from
// seven participants on.
class VoiceParticipantGrid : public QWidget {
    Q_OBJECT
  public:
    explicit VoiceParticipantGrid(AppScope& scope, QWidget* parent = nullptr);

    void setParticipants(const QList<VoiceStateDto>& participants);
    // A tap on a card, with its user id.
    std::function<void(const QString&)> onTap;

    // The columns for n participants in a usable width a.
    static int columnsFor(int count, int usableWidth);
    int columns() const { return _columns; }
    bool scrolls() const;
    QList<VoiceParticipantCard*> cards() const { return _cards; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _layout();

    AppScope& _scope;
    QScrollArea* _scroll;
    QWidget* _canvas;
    QList<VoiceParticipantCard*> _cards;
    int _columns = 1;
};
