/*
 * Tests WindowsHotkeyService against two kinds of host. A QtMessengerPair's host side answers on
 * the service's channel through a MethodChannel, and a RecordingMessenger lets the test call into
 * the handler the service registers. The outgoing cases show how each reply to registerHotKey and
 * unregisterAllHotKeys turns into a result, flags and log lines. The incoming cases show how
 * onHotKeyPressed arguments reach the onHotKey callback. Further cases cover a missing messenger,
 * waiting calls when the service ends, and removal of the handler on dispose or destruction.
 */
#include <QtTest>
#include <optional>

#include "core/services/windows_hotkey_service.h"
#include "dunap/engine/method_channel.h"
#include "dunap/engine_qt/qt_messenger_pair.h"
#include "support/async_test.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/recording_messenger.h"
#include "support/test_environment.h"

using namespace dunap::engine;

// Wrapped: the meta-type system must not look for comparisons of the recursive variant.
struct Reply {
    // Empty means no host handler is installed at all, unlike notImplemented, which is a real
    // reply.
    std::optional<MethodResponse> response;  // none: no host handler
};
// Wrapped for the same reason as Reply, so the variant can travel as a test column.
struct Argument {
    EncodableValue value;
};
Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(Argument)

namespace {
// Every host and incoming call uses the exact channel name the service listens on.
const std::string channel = WindowsHotkeyService::channelName;
}

class TestWindowsHotkeyService : public QObject {
    Q_OBJECT
  private slots:
    // Rows map each reply to the boolean result, the hotkeysUnavailable flag and the single
    // expected log line. Only UNAVAILABLE sets the flag. notImplemented and a missing handler log
    // the same MissingPluginException text. The 3 in each line is the id passed to registerHotKey.
    void registerReply_data() {
        QTest::addColumn<Reply>("wrapped");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<bool>("unavailable");
        QTest::newRow("accepted") << Reply{MethodResponse::success(true)} << true << "" << false;
        QTest::newRow("refused") << Reply{MethodResponse::success(false)} << false << "" << false;
        QTest::newRow("empty answer")
            << Reply{MethodResponse::success(EncodableValue())} << false << "" << false;
        QTest::newRow("no global hotkeys in this session")
            << Reply{MethodResponse::error("UNAVAILABLE",
                                           "Global hotkeys are not available in this session")}
            << false
            << "Failed to register Windows hotkey (3): PlatformException(UNAVAILABLE, Global hotkeys are not "
               "available in this session)"
            << true;
        QTest::newRow("error reply")
            << Reply{MethodResponse::error("INVALID_ARGS", "Expected map arguments")} << false
            << "Failed to register Windows hotkey (3): PlatformException(INVALID_ARGS, Expected "
               "map "
               "arguments)"
            << false;
        QTest::newRow("not implemented")
            << Reply{MethodResponse::notImplemented()} << false
            << "Failed to register Windows hotkey (3): MissingPluginException(No implementation "
               "found for method registerHotKey on channel dunap/windows_hotkeys)"
            << false;
        QTest::newRow("no handler on the host")
            << Reply{} << false
            << "Failed to register Windows hotkey (3): MissingPluginException(No implementation "
               "found for method registerHotKey on channel dunap/windows_hotkeys)"
            << false;
        // A success carrying a non-boolean is logged as unexpected, while an empty success counts
        // as a plain refusal with no log line.
        QTest::newRow("not a boolean")
            << Reply{MethodResponse::success(int32_t(1))} << false
            << "Failed to register Windows hotkey (3): Unexpected reply to registerHotKey" << false;
    }
    void registerReply() {
        QFETCH(Reply, wrapped);
        const std::optional<MethodResponse>& reply = wrapped.response;
        QFETCH(bool, expected);
        QFETCH(QString, logLine);
        QtMessengerPair pair;
        MethodChannel host(&pair.host(), channel);
        std::optional<MethodCall> received;
        // The handler copies the call and answers in whichever form the row's reply has. With no
        // reply, the host side has no handler on the channel.
        if (reply) {
            host.setMethodCallHandler(
                [&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                    received = call;
                    if (reply->isSuccess()) result->Success(reply->value);
                    if (reply->isError()) result->Error(reply->errorCode, reply->errorMessage);
                    if (reply->isNotImplemented()) result->NotImplemented();
                });
        }
        WindowsHotkeyService service(&pair.app());
        LogCapture log;
        // 0x2 | 0x4 is sent as the single modifiers value 6. The arguments go as a map of id,
        // modifiers and vk, which is checked below.
        QCOMPARE(runTask(service.registerHotKey(3, 0x2 | 0x4, 0x4D)), expected);
        QTEST(service.hotkeysUnavailable(), "unavailable");
        if (logLine.isEmpty())
            QVERIFY(log.lines().isEmpty());
        else
            QCOMPARE(log.lines(), QStringList{logLine});
        if (reply) {
            QVERIFY(received);
            QCOMPARE(QString::fromStdString(received->method), QStringLiteral("registerHotKey"));
            const EncodableMap expectedArguments{
                {EncodableValue("id"), EncodableValue(int32_t(3))},
                {EncodableValue("modifiers"), EncodableValue(int32_t(6))},
                {EncodableValue("vk"), EncodableValue(int32_t(0x4D))}};
            QVERIFY(received->arguments == EncodableValue(expectedArguments));
        }
    }

    // A key the keyboard does not have is an answer of its own: neither "taken" nor a failure.
    void missingKeyIsAnAnswerOfItsOwn() {
        // KEY_UNAVAILABLE sets keyUnavailable rather than hotkeysUnavailable and writes no log
        // line. The next successful registration clears the flag again.
        QtMessengerPair pair;
        MethodChannel host(&pair.host(), channel);
        bool missing = true;
        host.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
            if (missing)
                result->Error("KEY_UNAVAILABLE", "No key of this keyboard is this key");
            else
                result->Success(EncodableValue(true));
        });
        WindowsHotkeyService service(&pair.app());
        LogCapture log;
        QVERIFY(!runTask(service.registerHotKey(1, 0x2, 0x13)));
        QVERIFY(service.keyUnavailable());
        QVERIFY(!service.hotkeysUnavailable());
        QVERIFY(log.lines().isEmpty());
        missing = false;
        QVERIFY(runTask(service.registerHotKey(1, 0x2, 0x4D)));
        QVERIFY(!service.keyUnavailable());
    }

    // With a null messenger both calls still complete. registerHotKey returns false, and each call
    // writes one log line, the second with the unregister prefix.
    void withoutMessengerEverythingFailsSoftly() {
        WindowsHotkeyService service(nullptr);
        LogCapture log;
        QCOMPARE(runTask(service.registerHotKey(1, 0, 0x41)), false);
        runTask(service.unregisterAll());
        QCOMPARE(log.lines().size(), 2);
        QVERIFY(log.lines().at(1).startsWith(
            QStringLiteral("Failed to unregister all Windows hotkeys: ")));
    }

    // unregisterAllHotKeys is sent with null arguments. A success logs nothing, while an error
    // logs one line in the form PlatformException(code, message).
    void unregisterAllSendsNoArgumentsAndLogsFailures() {
        QtMessengerPair pair;
        MethodChannel host(&pair.host(), channel);
        std::vector<MethodCall> received;
        bool failIt = false;
        host.setMethodCallHandler(
            [&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                received.push_back(call);
                if (failIt)
                    result->Error("BROKEN", "gone");
                else
                    result->Success(true);
            });
        WindowsHotkeyService service(&pair.app());
        LogCapture log;
        runTask(service.unregisterAll());
        QCOMPARE(received.size(), size_t(1));
        QCOMPARE(QString::fromStdString(received[0].method),
                 QStringLiteral("unregisterAllHotKeys"));
        QVERIFY(received[0].arguments.isNull());
        QVERIFY(log.lines().isEmpty());
        failIt = true;
        runTask(service.unregisterAll());
        QCOMPARE(log.lines(),
                 QStringList{
                     "Failed to unregister all Windows hotkeys: PlatformException(BROKEN, gone)"});
    }

    // A host that never answers: the waiting calls end with the service, quietly, and an
    // answer that comes after that changes nothing.
    void waitingCallsEndWithTheService_data() {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("register, disposed") << true << false;
        QTest::newRow("register, destroyed") << true << true;
        QTest::newRow("unregister all, disposed") << false << false;
        QTest::newRow("unregister all, destroyed") << false << true;
    }
    void waitingCallsEndWithTheService() {
        QFETCH(bool, registering);
        QFETCH(bool, destroyed);
        QtMessengerPair pair;
        MethodChannel host(&pair.host(), channel);
        std::vector<std::unique_ptr<MethodResult>> held;
        // The host keeps every MethodResult, so a call is answered only when the test answers it.
        host.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
            held.push_back(std::move(result));
        });
        auto service = std::make_unique<WindowsHotkeyService>(&pair.app());
        LogCapture log;
        std::optional<bool> accepted;
        bool finished = false;
        // The coroutine records what the call returned and sets finished once the await resumes.
        // This shows whether ending the service lets the call complete.
        auto body = [&]() -> QCoro::Task<void> {
            if (registering)
                accepted = co_await service->registerHotKey(1, 0x2, 0x4D);
            else
                co_await service->unregisterAll();
            finished = true;
        };
        auto call = body();
        // Waits until the call has reached the host, then drains events to show it is still
        // waiting.
        QTRY_COMPARE(held.size(), size_t(1));
        drainEvents();
        QVERIFY(!finished);
        // Disposing and destroying must each resume the waiting call, and registerHotKey then
        // yields false.
        if (destroyed)
            service.reset();
        else
            service->dispose();
        drainEvents();
        QVERIFY(finished);
        if (registering) QCOMPARE(accepted, std::optional(false));
        // Answering the held call after the service has ended must resume nothing and write no log
        // line.
        held.front()->Error("LATE", "too late");
        held.clear();
        drainEvents();
        QVERIFY(log.lines().isEmpty());
    }

    // Integer arguments of either width are taken as they are. Doubles are truncated toward zero,
    // so 3.7 gives 3 and -2.5 gives -2. No argument gives an empty success with no press. Text or
    // NaN gives an error reply. An unknown method still gets an empty success with no press.
    void pressedHotkey_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<Argument>("argument");
        QTest::addColumn<std::optional<int>>("heard");
        QTest::addColumn<bool>("errorReply");
        QTest::newRow("int 3") << "onHotKeyPressed" << Argument{EncodableValue(int32_t(3))}
                               << std::optional(3) << false;
        QTest::newRow("int64 3") << "onHotKeyPressed" << Argument{EncodableValue(int64_t(3))}
                                 << std::optional(3) << false;
        QTest::newRow("3.0") << "onHotKeyPressed" << Argument{EncodableValue(3.0)}
                             << std::optional(3) << false;
        QTest::newRow("3.7 truncated")
            << "onHotKeyPressed" << Argument{EncodableValue(3.7)} << std::optional(3) << false;
        QTest::newRow("-2.5 truncated")
            << "onHotKeyPressed" << Argument{EncodableValue(-2.5)} << std::optional(-2) << false;
        QTest::newRow("no argument")
            << "onHotKeyPressed" << Argument{EncodableValue()} << std::optional<int>() << false;
        QTest::newRow("text argument")
            << "onHotKeyPressed" << Argument{EncodableValue("3")} << std::optional<int>() << true;
        QTest::newRow("not a finite number")
            << "onHotKeyPressed" << Argument{EncodableValue(std::nan(""))} << std::optional<int>()
            << true;
        QTest::newRow("other method") << "somethingElse" << Argument{EncodableValue(int32_t(3))}
                                      << std::optional<int>() << false;
    }
    void pressedHotkey() {
        QFETCH(QString, method);
        QFETCH(Argument, argument);
        QFETCH(std::optional<int>, heard);
        QFETCH(bool, errorReply);
        // The test plays the host here, calling the handler the service registered and counting
        // the replies it sends.
        RecordingMessenger messenger;
        WindowsHotkeyService service(&messenger);
        QList<int> presses;
        service.onHotKey = [&](int id) {
            presses << id;
        };
        const auto reply =
            messenger.call(channel, MethodCall{method.toStdString(), argument.value});
        QVERIFY(reply);
        // Exactly one reply is sent per incoming call, whatever the outcome.
        QCOMPARE(messenger.lastReplyCount, 1);
        if (errorReply) {
            QVERIFY(reply->isError());
        } else {
            // An empty success.
            QVERIFY(reply->isSuccess());
            QVERIFY(reply->value.isNull());
        }
        // An empty heard means onHotKey must never have been called.
        QCOMPARE(presses, heard ? QList<int>{*heard} : QList<int>{});
    }

    // A press before onHotKey is set still gets a success reply, but the press is lost. dispose
    // removes the channel handler and clears onHotKey, so a later call comes back as not
    // implemented.
    void pressesBeforeListenerOrAfterDisposeAreDropped() {
        RecordingMessenger messenger;
        {
            WindowsHotkeyService service(&messenger);
            QVERIFY(messenger.hasHandler(channel));
            const auto early = messenger.call(channel, MethodCall{"onHotKeyPressed", int32_t(1)});
            QVERIFY(early && early->isSuccess());
            QList<int> presses;
            service.onHotKey = [&](int id) {
                presses << id;
            };
            service.dispose();
            QVERIFY(!messenger.hasHandler(channel));
            QVERIFY(!service.onHotKey);
            const auto late = messenger.call(channel, MethodCall{"onHotKeyPressed", int32_t(2)});
            QVERIFY(late && late->isNotImplemented());
            QVERIFY(presses.isEmpty());
        }
        // A service that is simply destroyed leaves no handler pointing at it.
        { WindowsHotkeyService service(&messenger); }
        QVERIFY(!messenger.hasHandler(channel));
    }
};

DUNAP_TEST_MAIN(TestWindowsHotkeyService)
#include "tst_windows_hotkey_service.moc"
