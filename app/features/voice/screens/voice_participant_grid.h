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
// columns of cards (width : height = 1.6). Up to six the grid stands whole and centred in the
// body (its cells narrow when the rows would be too tall); from seven on it fills the body's
// height and scrolls.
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
    // Whether the cards reach past the body (there is something to scroll to).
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
