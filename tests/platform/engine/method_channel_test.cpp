/*
 * Tests MethodChannel end to end over a QueuedMessengerPair, with a host and an app channel on the
 * same name. Sending only queues a message and may call the pair's wake callback. Nothing is
 * delivered until the test calls pump(), which hands over one queued message, the way an event
 * loop turn would. The tests check turn order, nesting, wake requests and the rules for answering
 * a call: the first answer wins, a dropped result answers not-implemented, and a kept result can
 * answer later. Malformed traffic, a throwing handler and a reply sent after the pair is gone are
 * also checked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dunap/engine/method_channel.h"
#include "dunap/engine/queued_messenger_pair.h"
#include "support/engine_printers.h"

namespace dunap::engine {
namespace {

// Both sides of the pair, pumped by hand the way an event loop would.
class ChannelTest : public ::testing::Test {
  protected:
    // Counts how often the pair asked for a pump through the callback given to its constructor.
    int wakes = 0;
    // The pair is declared before the channels because they take its messengers' addresses, and
    // members are built in declaration order.
    QueuedMessengerPair pair{[this] {
        ++wakes;
    }};
    MethodChannel hostChannel{&pair.host(), "test/channel"};
    MethodChannel appChannel{&pair.app(), "test/channel"};

    // Pumps until pump() reports that nothing was delivered and returns how many deliveries ran. A
    // call that has a reply handler takes two: the call, then the reply that its Success queues.
    int pumpAll() {
        int delivered = 0;
        while (pair.pump()) ++delivered;
        return delivered;
    }
};

// Trace: invokeMethod only queues the call and wakes once. The first pump runs the host handler,
// whose Success queues the reply. The second pump delivers the reply, and a third pump finds
// nothing.
TEST_F(ChannelTest, CallAndReplyArriveInLaterTurns) {
    std::vector<std::string> seen;
    hostChannel.setMethodCallHandler(
        [&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            seen.push_back(call.method);
            EXPECT_EQ(call.arguments, EncodableValue(int32_t(4)));
            result->Success(true);
        });
    std::optional<MethodResponse> response;
    appChannel.invokeMethod("ping", int32_t(4), [&](const MethodResponse& r) { response = r; });

    EXPECT_TRUE(seen.empty()) << "delivered inside send";
    EXPECT_EQ(wakes, 1);
    ASSERT_TRUE(pair.pump());
    EXPECT_EQ(seen, std::vector<std::string>{"ping"});
    EXPECT_FALSE(response.has_value()) << "reply delivered inside the handler's turn";
    ASSERT_TRUE(pair.pump());
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(*response, MethodResponse::success(true));
    EXPECT_FALSE(pair.pump());
}

// Calls from both sides share one queue in send order, so host and app deliveries interleave
// exactly as sent.
TEST_F(ChannelTest, MessagesAreDeliveredInSendOrderBothWays) {
    std::vector<std::string> order;
    hostChannel.setMethodCallHandler(
        [&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            order.push_back("host:" + call.method);
            result->Success();
        });
    appChannel.setMethodCallHandler(
        [&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            order.push_back("app:" + call.method);
            result->Success();
        });
    appChannel.invokeMethod("a1");
    hostChannel.invokeMethod("h1");
    appChannel.invokeMethod("a2");
    hostChannel.invokeMethod("h2");
    pumpAll();
    EXPECT_EQ(order, (std::vector<std::string>{"host:a1", "app:h1", "host:a2", "app:h2"}));
}

// A pump from inside a handler returns false even though "second" is queued, so one delivery never
// starts inside another.
TEST_F(ChannelTest, DeliveriesNeverOverlapANestedLoop) {
    std::vector<std::string> order;
    hostChannel.setMethodCallHandler(
        [&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            order.push_back("begin " + call.method);
            // A nested event loop inside a handler must not start the next delivery.
            EXPECT_FALSE(pair.pump());
            order.push_back("end " + call.method);
            result->Success();
        });
    appChannel.invokeMethod("first");
    appChannel.invokeMethod("second");
    pumpAll();
    EXPECT_EQ(order,
              (std::vector<std::string>{"begin first", "end first", "begin second", "end second"}));
}

// Two sends before any pump cause only one wake. After the first pump "b" is still queued, so the
// wake is asked again (wakes becomes 2). Neither call has a reply handler, so no reply is queued
// and the second pump empties the queue.
TEST_F(ChannelTest, WakeIsAskedAgainWhileWorkRemains) {
    hostChannel.setMethodCallHandler(
        [](const MethodCall&, std::unique_ptr<MethodResult> r) { r->Success(); });
    appChannel.invokeMethod("a");
    appChannel.invokeMethod("b");
    EXPECT_EQ(wakes, 1) << "one pump is enough to be due";
    pair.pump();
    EXPECT_EQ(wakes, 2);
    pair.pump();
    EXPECT_EQ(pair.pending(), 0u);
}

// A call on a channel with no handler still gets a reply, and that reply is not-implemented.
TEST_F(ChannelTest, ChannelWithoutHandlerAnswersNotImplemented) {
    std::optional<MethodResponse> response;
    appChannel.invokeMethod("anything", {}, [&](const MethodResponse& r) { response = r; });
    pumpAll();
    ASSERT_TRUE(response.has_value());
    EXPECT_TRUE(response->isNotImplemented());
}

TEST_F(ChannelTest, RemovedHandlerNoLongerAnswers) {
    int calls = 0;
    hostChannel.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
        ++calls;
        r->Success(true);
    });
    // Passing nullptr removes the handler, so the channel behaves as if none had been set.
    hostChannel.setMethodCallHandler(nullptr);
    std::optional<MethodResponse> response;
    appChannel.invokeMethod("x", {}, [&](const MethodResponse& r) { response = r; });
    pumpAll();
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(response.has_value());
    EXPECT_TRUE(response->isNotImplemented());
}

TEST_F(ChannelTest, ErrorReplyCarriesCodeMessageAndDetails) {
    hostChannel.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> r) {
        r->Error("INVALID_ARGS", "Expected map arguments", "extra");
    });
    std::optional<MethodResponse> response;
    appChannel.invokeMethod("x", {}, [&](const MethodResponse& r) { response = r; });
    pumpAll();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(*response, MethodResponse::error("INVALID_ARGS", "Expected map arguments", "extra"));
}

// Only the first answer on a result is delivered. The later Success and Error on the same result
// are ignored, so the caller sees 1 once.
TEST_F(ChannelTest, OnlyTheFirstAnswerCounts) {
    hostChannel.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> r) {
        r->Success(int32_t(1));
        r->Success(int32_t(2));
        r->Error("E");
    });
    std::vector<MethodResponse> responses;
    appChannel.invokeMethod("x", {}, [&](const MethodResponse& r) { responses.push_back(r); });
    pumpAll();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0], MethodResponse::success(int32_t(1)));
}

// Destroying the result without answering sends not-implemented, so the caller is never left
// waiting.
TEST_F(ChannelTest, DroppedResultAnswersNotImplemented) {
    hostChannel.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult>) {});
    std::optional<MethodResponse> response;
    appChannel.invokeMethod("x", {}, [&](const MethodResponse& r) { response = r; });
    pumpAll();
    ASSERT_TRUE(response.has_value());
    EXPECT_TRUE(response->isNotImplemented());
}

// Holding the unique_ptr keeps the call open across pumps. The later Success queues the reply,
// which the next pumpAll delivers.
TEST_F(ChannelTest, ResultKeptForLaterAnswersLater) {
    std::unique_ptr<MethodResult> kept;
    hostChannel.setMethodCallHandler(
        [&](const MethodCall&, std::unique_ptr<MethodResult> r) { kept = std::move(r); });
    std::optional<MethodResponse> response;
    appChannel.invokeMethod("x", {}, [&](const MethodResponse& r) { response = r; });
    pumpAll();
    EXPECT_FALSE(response.has_value());
    ASSERT_TRUE(kept);
    kept->Success("late");
    pumpAll();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(*response, MethodResponse::success("late"));
}

// With no reply callback the answer is discarded rather than queued, so only the call itself is
// delivered.
TEST_F(ChannelTest, CallWithoutReplyHandlerDropsTheReply) {
    int calls = 0;
    appChannel.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> r) {
        ++calls;
        EXPECT_EQ(call.method, "onHotKeyPressed");
        r->Success();
    });
    hostChannel.invokeMethod("onHotKeyPressed", int32_t(3));
    pumpAll();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pair.pending(), 0u) << "a reply nobody waits for is not queued";
}

// A raw send bypasses the channel's encoder. The channel cannot decode the call, so it never
// reaches the handler and is answered with empty bytes, the encoding of not-implemented.
TEST_F(ChannelTest, UndecodableCallIsAnsweredNotImplemented) {
    int calls = 0;
    hostChannel.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
        ++calls;
        r->Success();
    });
    std::optional<std::vector<uint8_t>> reply;
    const std::vector<uint8_t> junk = {0x03, 1, 0, 0, 0};  // a number where the name belongs
    pair.app().send(
        "test/channel", junk.data(), junk.size(),
        [&](const uint8_t* data, size_t size) { reply = std::vector<uint8_t>(data, data + size); });
    pumpAll();
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->empty());
}

// The raw handler answers with a byte that decodeEnvelope does not accept as an envelope. The
// channel turns this into an error response carrying malformedReplyCode instead of dropping it.
TEST_F(ChannelTest, MalformedReplyReachesTheCallerAsAnError) {
    pair.host().setMessageHandler("test/channel", [](const uint8_t*, size_t, BinaryReply reply) {
        const uint8_t junk[] = {0x07};
        reply(junk, sizeof junk);
    });
    std::optional<MethodResponse> response;
    appChannel.invokeMethod("x", {}, [&](const MethodResponse& r) { response = r; });
    pumpAll();
    ASSERT_TRUE(response.has_value());
    EXPECT_TRUE(response->isError());
    EXPECT_EQ(response->errorCode, MethodChannel::malformedReplyCode);
}

TEST(QueuedMessengerPair, ReplyAfterThePairIsGoneIsDropped) {
    std::unique_ptr<MethodResult> kept;
    bool answered = false;
    {
        QueuedMessengerPair pair([] {});
        // The channels are temporaries. The test expects the call to still reach this handler
        // during pumping, because it asserts that kept was filled.
        MethodChannel(&pair.host(), "c")
            .setMethodCallHandler(
                [&](const MethodCall&, std::unique_ptr<MethodResult> r) { kept = std::move(r); });
        MethodChannel(&pair.app(), "c").invokeMethod("x", {}, [&](const MethodResponse&) {
            answered = true;
        });
        while (pair.pump()) {
        }
    }
    ASSERT_TRUE(kept);
    kept->Success(true);  // must neither crash nor reach the caller
    kept.reset();
    EXPECT_FALSE(answered);
}

// An exception from a handler propagates out of pump(), but the second message stays queued and
// the next pump delivers it.
TEST(QueuedMessengerPair, HandlerThatThrowsDoesNotStopTheQueue) {
    QueuedMessengerPair pair([] {});
    int calls = 0;
    pair.host().setMessageHandler("c", [&](const uint8_t*, size_t, BinaryReply) {
        if (++calls == 1) throw std::runtime_error("boom");
    });
    // Empty payload and no reply callback: only the delivery count matters here.
    pair.app().send("c", nullptr, 0, nullptr);
    pair.app().send("c", nullptr, 0, nullptr);
    EXPECT_THROW(pair.pump(), std::runtime_error);
    EXPECT_TRUE(pair.pump());
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace dunap::engine
