#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/utils/user_presence_status.h"
#include "core/widgets/image_services.h"

class QGraphicsDropShadowEffect;
class QVariantAnimation;

// A person's picture: the avatar file when it can be shown, else the name's initial on its
// gradient; optionally a presence dot and, while the person speaks, a pulsing green ring.
class DunapAvatar : public QWidget {
    Q_OBJECT
  public:
    explicit DunapAvatar(QWidget* parent = nullptr,
                         ImageServices services = ImageServices::defaults());
    ~DunapAvatar() override;

    // Inputs. A changed file id resolves again and gets one retry of its own.
    void setAvatarFileId(const std::optional<QString>& avatarFileId);
    void setUsername(const QString& username);
    void setRadius(qreal radius);
    // A status text ("online", "idle", "dnd", ...); none: no dot.
    void setStatus(const std::optional<QString>& status);
    void setStatus(UserPresenceStatus status) { setStatus(status.name()); }
    void setSpeaking(bool isSpeaking);

    std::optional<QString> avatarFileId() const { return _avatarFileId; }
    qreal radius() const { return _radius; }
    bool isSpeaking() const { return _isSpeaking; }

    // State, for the screens' tests.
    std::optional<QString> resolvedUrl() const { return _resolvedUrl; }
    std::optional<QString> cacheKey() const { return _cacheKey; }
    bool hasRetried() const { return _hasRetried; }
    bool showsPicture() const { return !_picture.isNull(); }
    qreal pulseValue() const { return _pulse; }
    bool isPulsing() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QCoro::Task<void> _resolveUrl(bool forceRefresh = false);
    QCoro::Task<void> _loadPicture();
    void _retryOnError();
    void _initPulse();
    void _buildFallback(class QPainter& painter, const QRectF& box) const;
    void _updateRing();

    ImageServices _services;
    std::optional<QString> _avatarFileId;
    QString _username;
    qreal _radius = 20;
    std::optional<QString> _status;
    bool _isSpeaking = false;

    std::optional<QString> _resolvedUrl;
    std::optional<QString> _cacheKey;
    bool _hasRetried = false;
    QImage _picture;
    QImage _shown;            // _picture at the size it is painted, made once per picture and size
    quint64 _generation = 0;  // drops answers for an earlier source

    QVariantAnimation* _pulseController = nullptr;
    qreal _pulse = 0.35;
    QVariantAnimation* _ringFade = nullptr;  // eases the ring in and out (220 ms)
    qreal _ringPresence = 0;
    QGraphicsDropShadowEffect* _glow = nullptr;
};
