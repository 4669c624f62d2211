/*
 * Bridges global hotkeys over a method channel: registerHotKey and unregisterAll send calls and
 * await replies, while incoming onHotKeyPressed calls pass the key id to onHotKey. Each awaited
 * reply is a PendingReply held by its coroutine and tracked weakly in _pending, so dispose or the
 * destructor can wake every waiter with an abandoned mark instead of leaving it suspended. A
 * caller woken that way gets no response and returns without using the service.
 */
#include "core/services/windows_hotkey_service.h"

#include <QDebug>
#include <cmath>
#include <optional>

#include "core/utils/async_event.h"

using dunap::engine::EncodableMap;
using dunap::engine::EncodableValue;
using dunap::engine::MethodCall;
using dunap::engine::MethodResponse;
using dunap::engine::MethodResult;

namespace {

// The text form of a failed call, as the debug lines show it.
QString failureText(const MethodResponse& response, const std::string& method) {
    // A not-implemented reply means the host has no handler for this method on the channel.
    if (response.isNotImplemented())
        return QStringLiteral(
                   "MissingPluginException(No implementation found for method %1 on "
                   "channel %2)")
            .arg(QString::fromStdString(method),
                 QString::fromLatin1(WindowsHotkeyService::channelName));
    return QStringLiteral("PlatformException(%1, %2)")
        .arg(QString::fromStdString(response.errorCode),
             QString::fromStdString(response.errorMessage));
}

}  // namespace

// One reply awaited by a coroutine.
struct WindowsHotkeyService::PendingReply {
    // Empty until the host answers; stays empty when abandoned.
    std::optional<MethodResponse> response;
    AsyncEvent answered;
    bool abandoned = false;  // the service ended: whatever came is nobody's any more
};

WindowsHotkeyService::WindowsHotkeyService(dunap::engine::BinaryMessenger* messenger)
    : _messenger(messenger), _channel(messenger, channelName) {
    _channel.setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            _handleMethodCall(call, std::move(result));
        });
}

WindowsHotkeyService::~WindowsHotkeyService() {
    // After dispose the handler is already cleared.
    if (!_disposed) _channel.setMethodCallHandler(nullptr);
    _abandonPending();
}

void WindowsHotkeyService::dispose() {
    _disposed = true;
    _channel.setMethodCallHandler(nullptr);
    onHotKey = nullptr;
    _abandonPending();
}

void WindowsHotkeyService::_abandonPending() {
    // Taken out with exchange, so the loop runs on its own list while resumed coroutines may touch
    // _pending; expired entries belong to calls that have already finished.
    for (const auto& weak : std::exchange(_pending, {}))
        if (const auto pending = weak.lock()) {
            pending->abandoned = true;
            pending->answered.set();
        }
}

QCoro::Task<std::optional<MethodResponse>> WindowsHotkeyService::_invoke(std::string method,
                                                                         EncodableValue arguments) {
    // Without a messenger every call looks like one the host does not implement.
    if (!_messenger) co_return MethodResponse::notImplemented();
    auto pending = std::make_shared<PendingReply>();
    // Expired entries are pruned on each call, so the list does not grow with finished calls.
    std::erase_if(_pending, [](const std::weak_ptr<PendingReply>& p) { return p.expired(); });
    _pending.push_back(pending);
    _channel.invokeMethod(method, arguments, [pending](const MethodResponse& response) {
        if (pending->answered.isSet()) return;  // abandoned: nobody waits any more
        pending->response = response;
        pending->answered.set();
    });
    // A messenger may answer at once, inside the call; then this goes straight on.
    co_await pending->answered;
    // The service may be gone by now (an answer that came just before it ended resumes this
    // later): its callers must not touch it then.
    if (pending->abandoned) co_return std::nullopt;
    co_return pending->response;
}

QCoro::Task<bool> WindowsHotkeyService::registerHotKey(int id, int modifiers, int vk) {
    EncodableMap arguments{{EncodableValue("id"), EncodableValue(int32_t(id))},
                           {EncodableValue("modifiers"), EncodableValue(int32_t(modifiers))},
                           {EncodableValue("vk"), EncodableValue(int32_t(vk))}};
    const std::string method = "registerHotKey";
    const std::optional<MethodResponse> answer =
        co_await _invoke(method, EncodableValue(arguments));
    if (!answer) co_return false;
    const MethodResponse& response = *answer;
    // Both flags reflect only the latest reply, so a success clears them.
    _unavailable = response.isError() && response.errorCode == unavailableCode;
    _keyUnavailable = response.isError() && response.errorCode == keyUnavailableCode;
    if (_keyUnavailable) co_return false;  // an answer, not a failure of the channel
    QString failure;
    if (response.isSuccess()) {
        // A null success value counts as not registered, with no debug line.
        if (response.value.isNull()) co_return false;
        // Only a bool value is taken as the answer; any other type is logged as unexpected.
        if (const bool* accepted = response.value.as<bool>()) co_return *accepted;
        failure = QStringLiteral("Unexpected reply to registerHotKey");
    } else {
        failure = failureText(response, method);
    }
    qDebug().noquote()
        << QStringLiteral("Failed to register Windows hotkey (%1): %2").arg(id).arg(failure);
    co_return false;
}

QCoro::Task<void> WindowsHotkeyService::unregisterAll() {
    const std::string method = "unregisterAllHotKeys";
    // An abandoned call gives no response and logs nothing.
    const std::optional<MethodResponse> response = co_await _invoke(method, EncodableValue());
    if (response && !response->isSuccess())
        qDebug().noquote() << QStringLiteral("Failed to unregister all Windows hotkeys: ") +
                                  failureText(*response, method);
}

// Fire and forget: the callback captures only the method name, never this, so it may run after the
// service is gone.
void WindowsHotkeyService::unregisterAllWithoutWaiting() {
    if (!_messenger) return;
    const std::string method = "unregisterAllHotKeys";
    _channel.invokeMethod(method, EncodableValue(), [method](const MethodResponse& response) {
        if (!response.isSuccess())
            qDebug().noquote() << QStringLiteral("Failed to unregister all Windows hotkeys: ") +
                                      failureText(response, method);
    });
}

void WindowsHotkeyService::_handleMethodCall(const MethodCall& call,
                                             std::unique_ptr<MethodResult> result) {
    // Calls other than onHotKeyPressed are acknowledged and ignored.
    if (call.method != "onHotKeyPressed") {
        result->Success();
        return;
    }
    const EncodableValue& argument = call.arguments;
    std::optional<int> id;
    // A call without an argument is acknowledged without notifying the listener.
    if (argument.isNull()) {
        result->Success();
        return;
    }
    if (const int32_t* v = argument.as<int32_t>()) id = *v;
    // A 64-bit id is cut to its low 32 bits, e.g. 4294967297 becomes 1.
    if (const int64_t* v = argument.as<int64_t>()) id = int(static_cast<int32_t>(*v));
    if (const double* v = argument.as<double>()) {
        // A double within the int range is truncated toward zero, e.g. 3.9 gives 3 and -2.5 gives
        // -2; NaN, infinity or a value out of range leaves id empty, and the host gets an error.
        if (std::isfinite(*v) && std::fabs(*v) < 2147483648.0) id = int(std::trunc(*v));
    }
    if (!id) {
        result->Error("error", "onHotKeyPressed expects a number");
        return;
    }
    // The listener's own failures stay here: the host expects no answer anyway.
    try {
        if (onHotKey) onHotKey(*id);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("Hotkey listener failed");
    }
    result->Success();
}
