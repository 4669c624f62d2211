/*
 * Declares the widgets of the focus layouts: a stage card that shows one participant large, a
 * sideways filmstrip of thumbnail tiles, and VoiceFocusStage, which holds one of each.
 * VoiceFocusStage::set receives the focused participant together with the full list, and its
 * accessors let callers reach both the card and the strip. The card and the stage both expose
 * onExitFocus, and the stage and the strip both expose onSelectParticipant, a callback with a
 * QString argument. Each of the two tile kinds keeps its own border colour and width alongside a
 * border widget, and each re-lays out its parts on resize.
 */
#pragma once

#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

#include "features/server/data/voice_state_dto.h"
#include "features/voice/screens/voice_ui.h"

class AppScope;
class DunapAvatar;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class VoiceParticipantFilmstrip;
namespace livekit {
class VideoTrack;
class VideoView;
}  // namespace livekit

// The stage card of the focus layouts: the focused participant's share, camera or avatar,
// and an overlay row of controls along its top edge.
class FocusedStageCard : public QWidget {
    Q_OBJECT
  public:
    // cannotBeShown: a camera or share in a codec this client does not decode.
    enum class Content { streamPreview, loading, shareVideo, cameraVideo, avatar, cannotBeShown };

    FocusedStageCard(AppScope& scope, QWidget* parent);
    void setParticipant(const VoiceStateDto& participant);
    std::function<void()> onExitFocus;
    void refresh();

    Content content() const { return _content; }
    // Hands out a shared owner of the track, so a caller that keeps the pointer keeps the track
    // alive even after the card lets go of it.
    std::shared_ptr<livekit::VideoTrack> videoTrack() const { return _track; }
    // The quality label shown for a share, empty when none is.
    QString qualityLabel() const { return _qualityLabel; }
    // The card counts as narrow when its width, less 20 pixels, falls under 360. At 379 pixels the
    // check gives 359 < 360, so it is narrow; at 380 it gives 360, so it is not.
    bool isNarrow() const { return width() - 20 < 360; }
    QWidget* overlay() const { return _overlay; }
    QColor borderColor() const { return _borderColor; }
    qreal borderWidth() const { return _borderWidth; }
    // The field is typed QWidget* and is cast without a check, so this is correct only while
    // _border really holds a VoiceTileBorder.
    VoiceTileBorder* border() const { return static_cast<VoiceTileBorder*>(_border); }

    // The label of a screen-share preset.
    static QString presetLabel(int preset);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    QWidget* _buildAvatarStage(const VoiceStateDto& p, const QString& name,
                               bool cannotBeShown = false);
    QWidget* _buildLoadingPlaceholder(const QString& name, bool cannotBeShown = false);
    QWidget* _cannotBeShownNote(QWidget* parent);
    QWidget* _buildStreamPreviewPlaceholder(const VoiceStateDto& p);
    void _updateContent(const VoiceStateDto& p, const QString& name);
    void _buildOverlay(bool sharing, bool remoteShare, bool watched);
    void _place();
    QString _placementKey() const;

    AppScope& _scope;
    VoiceStateDto _participant;
    // Until any participant has been set, content() reports avatar.
    Content _content = Content::avatar;
    std::shared_ptr<livekit::VideoTrack> _track;
    QString _qualityLabel;
    QString _contentKey;
    QWidget* _contentWidget = nullptr;
    QWidget* _overlay = nullptr;
    QString _overlayKey;
    QString _placeKey;
    QWidget* _border;
    QColor _borderColor;
    qreal _borderWidth = 1;
};

// The focus layouts: the stage card over a filmstrip of every participant (from two on).
class VoiceFocusStage : public QWidget {
    Q_OBJECT
  public:
    explicit VoiceFocusStage(AppScope& scope, QWidget* parent = nullptr);

    void set(const VoiceStateDto& focused, const QList<VoiceStateDto>& participants);
    std::function<void()> onExitFocus;
    // Takes a QString, the same type that the filmstrip's own onSelectParticipant carries.
    std::function<void(const QString&)> onSelectParticipant;

    // Compact means under 480 pixels high. At exactly 480 the stage is not compact.
    bool isCompact() const { return height() < 480; }
    FocusedStageCard* stageCard() const { return _card; }
    VoiceParticipantFilmstrip* filmstrip() const { return _filmstrip; }
    // With zero or one participant the test _participantCount > 1 fails, so no filmstrip is
    // reported. From two participants on it is reported, and the focused one counts toward that
    // number.
    bool showsFilmstrip() const { return _participantCount > 1; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _place();

    FocusedStageCard* _card;
    VoiceParticipantFilmstrip* _filmstrip;
    // Zero on a fresh stage, so showsFilmstrip() is false until a count of two or more is stored.
    int _participantCount = 0;
};

// One thumbnail of the filmstrip.
class FilmstripTile : public VoiceTapTile {
    Q_OBJECT
  public:
    FilmstripTile(AppScope& scope, QWidget* parent);
    void set(const VoiceStateDto& participant, bool focused, int height);
    const VoiceStateDto& participant() const { return _participant; }
    QColor borderColor() const { return _borderColor; }
    qreal borderWidth() const { return _borderWidth; }
    // Uses the same unchecked cast as the stage card, so it holds only while _border is a
    // VoiceTileBorder.
    VoiceTileBorder* border() const { return static_cast<VoiceTileBorder*>(_border); }
    std::shared_ptr<livekit::VideoTrack> videoTrack() const;
    bool showsLive() const;
    bool showsVideoCannotBeShown() const;
    QLabel* nameLabel() const { return _name; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _place();
    QString _placementKey() const;

    AppScope& _scope;
    VoiceStateDto _participant;
    QString _placeKey;
    livekit::VideoView* _video;
    DunapAvatar* _avatar;
    QLabel* _undecodable;
    QWidget* _live;
    QWidget* _bottom;
    QLabel* _micOff;
    QLabel* _camera;
    QLabel* _name;
    QWidget* _border;
    QColor _borderColor;
    qreal _borderWidth = 1;
};

// A sideways strip with a thumbnail of every participant, focused one included.
class VoiceParticipantFilmstrip : public QWidget {
    Q_OBJECT
  public:
    explicit VoiceParticipantFilmstrip(AppScope& scope, QWidget* parent = nullptr);
    void set(const QList<VoiceStateDto>& participants, const QString& focusedUserId,
             int bandHeight);
    void setBandHeight(int bandHeight);
    std::function<void(const QString&)> onSelectParticipant;
    // Returns the list by value. The tile pointers are copied, but the tiles themselves are not.
    QList<FilmstripTile*> tiles() const { return _tiles; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _place();

    AppScope& _scope;
    QScrollArea* _scroll;
    QWidget* _row;
    QList<FilmstripTile*> _tiles;
    // The band height that is in use until a caller supplies a different one.
    int _bandHeight = 96;
};
