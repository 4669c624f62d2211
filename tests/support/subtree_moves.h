#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QStringList>
#include <QWidget>

// Records every widget given another parent while it already holds child widgets, for as long
// as it lives. Such a move restyles the whole subtree against its new ancestors' style sheets,
// so a screen built in one place and moved into its window pays for its styling twice.
class SubtreeMoves : public QObject {
  public:
    SubtreeMoves() { QCoreApplication::instance()->installEventFilter(this); }
    ~SubtreeMoves() override { QCoreApplication::instance()->removeEventFilter(this); }
    SubtreeMoves(const SubtreeMoves&) = delete;
    SubtreeMoves& operator=(const SubtreeMoves&) = delete;

    // Object name (else class name) of each moved widget, in order.
    const QStringList& moved() const { return _moved; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ParentChange && watched->isWidgetType() &&
            watched->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            const QString name = watched->objectName();
            _moved << (name.isEmpty() ? QString::fromLatin1(watched->metaObject()->className())
                                      : name);
        }
        return false;
    }

  private:
    QStringList _moved;
};
