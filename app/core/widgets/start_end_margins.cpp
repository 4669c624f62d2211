/*
 * Keeps a layout's horizontal contents margins on its owner's reading start and end sides. One
 * keeper object per layout stores the start and end values and applies them now. It is found again
 * by object name and watches the owner for direction changes.
 */
#include "core/widgets/start_end_margins.h"

#include <QEvent>
#include <QLayout>
#include <QMargins>
#include <QPointer>
#include <QWidget>

namespace {
// Lives with the layout; watches its owner's direction.
class StartEndMarginsKeeper : public QObject {
  public:
    StartEndMarginsKeeper(QWidget* owner, QLayout* layout, QMargins startEnd)
        : QObject(layout), _owner(owner), _layout(layout), _startEnd(startEnd) {
        setObjectName(QStringLiteral("start_end_margins"));
        owner->installEventFilter(this);
        apply();
    }
    void setMargins(QMargins startEnd) {
        _startEnd = startEnd;
        apply();
    }
    void apply() {
        // The owner may be destroyed before the layout; the QPointer then reads null and the
        // margins are left as they are.
        if (!_owner) return;
        const bool rtl = _owner->layoutDirection() == Qt::RightToLeft;
        // With start 20 and end 12, left to right sets left 20 and right 12; right to left sets
        // left 12 and right 20.
        _layout->setContentsMargins(rtl ? _startEnd.right() : _startEnd.left(), _startEnd.top(),
                                    rtl ? _startEnd.left() : _startEnd.right(), _startEnd.bottom());
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _owner && event->type() == QEvent::LayoutDirectionChange) apply();
        // Returns false so the direction change still reaches the owner itself.
        return false;
    }

  private:
    QPointer<QWidget> _owner;
    QLayout* _layout;
    QMargins _startEnd;  // left = start, right = end
};
}  // namespace

void setStartEndMargins(QWidget* owner, QLayout* layout, int start, int top, int end, int bottom) {
    const QMargins startEnd(start, top, end, bottom);
    // A second call for the same layout updates the existing keeper, so no second filter or object
    // is added.
    if (auto* found = layout->findChild<QObject*>(QStringLiteral("start_end_margins"),
                                                  Qt::FindDirectChildrenOnly)) {
        static_cast<StartEndMarginsKeeper*>(found)->setMargins(startEnd);
        return;
    }
    new StartEndMarginsKeeper(owner, layout, startEnd);
}
