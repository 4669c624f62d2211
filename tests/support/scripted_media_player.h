#pragma once

#include <QStringList>
#include <memory>

#include "core/sound/media_player.h"
#include "core/utils/async_event.h"
#include "core/utils/errors.h"

// A media player for holder tests: records each call as a line ("stop", "setSource <url>",
// "resume", "pause", "seek <ms>") when it is made, and answers it at once, after release(), or
// with an error. Reports nothing by itself; tests emit the player's signals.
class ScriptedMediaPlayer : public MediaPlayer {
  public:
    QStringList calls;
    QStringList failing;   // operation names whose calls throw "<name> failed"
    QStringList holdNext;  // operation names whose next call waits for release()

    QCoro::Task<void> stop() override { return _call(QStringLiteral("stop"), {}); }
    QCoro::Task<void> setSource(QUrl source) override {
        return _call(QStringLiteral("setSource"), source.toString());
    }
    QCoro::Task<void> resume() override { return _call(QStringLiteral("resume"), {}); }
    QCoro::Task<void> pause() override { return _call(QStringLiteral("pause"), {}); }
    QCoro::Task<void> seek(Duration position) override {
        return _call(QStringLiteral("seek"), QString::number(position.count()));
    }

    int heldCount() const { return static_cast<int>(_held.size()); }
    // Lets the oldest held call go on.
    void release() {
        if (_held.empty()) return;
        auto gate = _held.front();
        _held.erase(_held.begin());
        gate->set();
    }

  private:
    QCoro::Task<void> _call(QString name, QString argument) {
        calls << (argument.isEmpty() ? name : name + QLatin1Char(' ') + argument);
        if (holdNext.removeOne(name)) {
            auto gate = std::make_shared<AsyncEvent>();
            _held.push_back(gate);
            co_await *gate;
        }
        if (failing.contains(name)) throw AppException(name + QStringLiteral(" failed"));
    }

    std::vector<std::shared_ptr<AsyncEvent>> _held;
};
