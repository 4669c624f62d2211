/*
 * Keeps a call alive after its signal or media path is lost, by making a series of reconnect
 * attempts, each after a jittered wait taken from the delay list. For each attempt, run() picks a
 * resume or a full rejoin. A resume (tryResume) resumes the signal session, restarts ICE, waits
 * for media and then syncs state; a rejoin (tryRejoin) joins again and republishes. The outcome is
 * reported to the ReconnectPeers as reconnecting, reconnected or gaveUp. _running keeps a second
 * run from starting while one is waiting, and _fullReconnect turns every later attempt into a
 * rejoin until one succeeds. ended() is checked after each await so nothing goes on once the user
 * has left.
 */
#include "room/reconnect_loop.h"

#include <QCoroFuture>
#include <QPromise>
#include <QRandomGenerator>

#include "livekit/errors.h"
#include "signal/livekit_log.h"
#include "signal/signal_client.h"

namespace livekit {
namespace {

// Waits `delayMs` on the given clock without blocking. The timer's callback finishes a shared
// promise whose future the coroutine awaits. The timer handle sits in a local, so it stays alive
// across the co_await.
QCoro::Task<void> reconnectPause(Clock& clock, qint64 delayMs) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    const auto timer = clock.singleShot(delayMs, [promise] { promise->finish(); });
    co_await done;
}

}  // namespace

ReconnectLoop::ReconnectLoop(ReconnectPeers& peers, std::shared_ptr<Clock> clock,
                             QList<qint64> delaysMs)
    : _peers(peers), _clock(std::move(clock)), _delaysMs(std::move(delaysMs)) {}

// The base delay of the attempt plus a random extra of up to 30 %, capped at 1000 ms. QList::value
// gives 0 past the list's end, so a missing or non-positive entry means no wait. Example: base
// 2000 gives bounded(601), so 2000..2600 ms; base 5000 hits the cap, so 5000..6000 ms.
qint64 ReconnectLoop::delayBefore(int attempt) const {
    const qint64 base = _delaysMs.value(attempt);
    if (base <= 0) return 0;
    // Jitter, so a server that dropped many clients at once is not hit by all in step.
    return base +
           QRandomGenerator::global()->bounded(int(std::min<qint64>(1000, base * 3 / 10)) + 1);
}

QCoro::Task<void> ReconnectLoop::run(QString why, proto::ReconnectReason reason) {
    // A loss noticed while the loop runs is the same loss: one attempt at a time.
    if (_running || _peers.ended()) co_return;
    // Set before the first await, so a run called during the pause returns at once.
    _running = true;
    qCInfo(lcLiveKit).noquote() << "reconnecting after:" << why;
    _peers.reconnecting();
    // One attempt per delay entry; an empty list gives up at once without trying.
    for (int attempt = 0; attempt < _delaysMs.size(); ++attempt) {
        if (const qint64 delay = delayBefore(attempt); delay > 0) {
            auto pausing = reconnectPause(*_clock, delay);
            co_await std::move(pausing);
        }
        if (_peers.ended()) co_return;
        // A resume needs both that no rejoin is required and that the peers allow one. A refused
        // resume sets _fullReconnect, so from the next attempt on this picks a rejoin.
        const bool resumable = !_fullReconnect && _peers.canResume();
        qCDebug(lcLiveKit) << "reconnect attempt" << attempt + 1
                           << (resumable ? "(resume)" : "(full)");
        bool ok = false;
        if (resumable) {
            auto resuming = tryResume(reason);
            ok = co_await std::move(resuming);
        } else {
            auto rejoining = tryRejoin();
            ok = co_await std::move(rejoining);
        }
        if (_peers.ended()) co_return;
        SignalClient* signal = _peers.signal();
        // The attempt's own result is not enough: the current signal client must also be
        // connected. Otherwise the loop moves on to the next delay.
        if (ok && signal && signal->state() == SignalClient::State::Connected) {
            // Cleared on success, so the next loss tries a resume first again.
            _fullReconnect = false;
            _running = false;
            qCInfo(lcLiveKit) << "reconnected after" << attempt + 1 << "attempt(s)";
            _peers.reconnected();
            co_return;
        }
    }
    qCWarning(lcLiveKit) << "giving up after" << _delaysMs.size() << "reconnect attempts";
    _running = false;
    _peers.gaveUp();
}

QCoro::Task<bool> ReconnectLoop::tryResume(proto::ReconnectReason reason) {
    // Taken before any restart, so mediaFlows() measures traffic from this point on.
    _peers.markTraffic();
    try {
        auto resuming = _peers.signal()->resume(reason);
        co_await std::move(resuming);
    } catch (const SignalError& e) {
        qCDebug(lcLiveKit).noquote() << "resume failed:" << e.message();
        // The server no longer has the session: only a full rejoin can bring the call back.
        if (e.refused()) _fullReconnect = true;
        co_return false;
    }
    if (_peers.ended()) co_return false;
    // Held messages are let through only once the resume has answered, and before the ICE restart.
    _peers.signal()->releaseHeldMessages();
    try {
        auto restarting = _peers.restartIce();
        co_await std::move(restarting);
    } catch (const LiveKitException& e) {
        qCDebug(lcLiveKit).noquote() << "resume failed:" << e.message();
        co_return false;
    }
    auto waiting = _peers.mediaFlows();
    // False means media did not return on both connections before the time-out.
    const bool ok = co_await std::move(waiting);
    // The user may have left while the media came back: nothing more goes to the server.
    if (_peers.ended()) co_return false;
    if (!ok || !_peers.signal()) {
        qCDebug(lcLiveKit) << "resume failed: the media path did not come back";
        co_return false;
    }
    // The sync state goes out before the queued requests, so the server's session is lined up
    // before they reach it.
    _peers.sendSyncState();
    _peers.signal()->releaseQueuedRequests();
    co_return true;
}

// Rejoins, then republishes the own tracks. A rejoin that reports the room gone skips the
// republish and fails the attempt. Any std::exception from either step also counts as a failed
// attempt.
QCoro::Task<bool> ReconnectLoop::tryRejoin() {
    try {
        auto joining = _peers.rejoin();
        if (!co_await std::move(joining)) co_return false;
        auto republishing = _peers.republish();
        co_await std::move(republishing);
    } catch (const std::exception& e) {
        qCWarning(lcLiveKit) << "rejoin failed:" << e.what();
        co_return false;
    }
    co_return true;
}

}  // namespace livekit
