#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QHash>
#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

#include "features/direct_messages/data/direct_conversation_summary_dto.h"
#include "features/server/data/server_detail_dto.h"
#include "features/shell/screens/app_view_kind.h"
#include "features/shell/screens/shell_paint.h"

class AppScope;
class DunapImage;
class DunapPressGesture;
class QTimer;
class QVBoxLayout;
class QVariantAnimation;

// The narrow column at the start edge: the direct-messages entry, the user's servers, and the
// create-server and invitations buttons. It switches the shell's view and selects servers.
class SideRail : public QWidget {
    Q_OBJECT
  public:
    static constexpr int railWidth = 70;

    SideRail(AppScope& scope, AppViewKind viewKind, std::function<void(AppViewKind)> onViewChanged,
             QWidget* parent = nullptr);

    AppViewKind viewKind() const { return _viewKind; }
    void setViewKind(AppViewKind viewKind);

    // The badge's text: the count up to 99, "99+" above.
    static QString badgeText(int count);
    // The initial-letter fallback: the first character upper-cased, "S" for no name.
    static QString initialLetter(const QString& name);
    // The fallback gradient row: the sum of the name's UTF-16 units modulo 6.
    static int gradientIndex(const QString& name);
    static std::pair<QColor, QColor> gradient(int index);
    // The detail handed to the server menu: the selected server's own when it is `serverId`,
    // else none (the menu finds it itself).
    static ServerDetailPtr menuDetailFor(const ServerDetailPtr& current, const QString& serverId);
    // Unread direct messages over the listed conversations only.
    static int directMessageTotal(const QList<DirectConversationSummaryDto>& conversations,
                                  const QHash<QString, int>& unreadCounts);

  public slots:
    void refresh();

  private:
    AppScope& _scope;
    AppViewKind _viewKind;
    std::function<void(AppViewKind)> _onViewChanged;
    class RailItem* _dmItem;
    QWidget* _serverColumn;
    QVBoxLayout* _serverLayout;
    QList<class RailItem*> _serverItems;
    QStringList _serverIds;
    CoalescedRefresh _refresh;
};

// One entry of the rail: the direct-messages item or a server. Painted: a rounded square
// that rounds into a circle when idle, a selection pill at the start edge, a badge or a
// muted mark.
class RailItem : public QWidget {
    Q_OBJECT
  public:
    static constexpr int side = 48;

    struct Spec {
        bool isSelected = false;
        QString label;
        std::optional<char32_t> icon;
        std::optional<QString> imageUrl;
        std::optional<QString> name;
        std::optional<QColor> accentColor;
        int badgeCount = 0;
        bool isMuted = false;
        std::function<void()> onTap;
        std::function<void(QPoint)> onSecondaryTap;
        std::function<void(QPoint)> onLongPress;
    };

    explicit RailItem(QWidget* parent = nullptr);
    void setSpec(Spec spec);
    const Spec& spec() const { return _spec; }
    bool isHovering() const { return _hovering; }
    // The animated shape, for the screens' tests: its corner radius and the pill's height.
    qreal cornerRadius() const { return _radius; }
    qreal pillHeight() const { return _pill; }
    QSize sizeHint() const override { return QSize(70, side + 2); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

  private:
    QRectF _square() const;
    void _animate();
    void _placeImage();

    Spec _spec;
    bool _hovering = false;
    qreal _radius = 24;
    qreal _pill = 0;
    QVariantAnimation* _radiusAnimation;
    QVariantAnimation* _pillAnimation;
    DunapImage* _image = nullptr;
    QWidget* _overlay;  // the badge and the muted mark, above the picture
    DunapPressGesture* _gesture;
    QTimer* _toolTipDelay;
};

// A round button of the rail (create server, invitations).
class RailActionButton : public QAbstractButton {
    Q_OBJECT
  public:
    RailActionButton(const QString& toolTip, char32_t icon, const QColor& accentColor,
                     QWidget* parent = nullptr);
    bool isHovering() const { return _hovering; }
    QSize sizeHint() const override { return QSize(48, 48); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    char32_t _icon;
    QColor _accent;
    bool _hovering = false;
    qreal _hover = 0;  // 0 idle .. 1 hovered
    QVariantAnimation* _animation;
};
