#include "dunap/engine_qt/qt_messenger_pair.h"

#include <QMetaObject>

namespace dunap::engine {

QtMessengerPair::QtMessengerPair(QObject* parent)
    : QObject(parent), _pair([this] {
          // Dropped with this object when it goes first.
          QMetaObject::invokeMethod(
              this, [this] { _pair.pump(); }, Qt::QueuedConnection);
      }) {}

}  // namespace dunap::engine
