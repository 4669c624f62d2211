/*
 * Implements the pair with one shared State holding a single queue, one handler map per side, and
 * two Endpoint messengers that point back into it. Endpoint::send turns a message into an Item
 * aimed at the other side. pump pops one Item and calls the target handler with a reply wrapped by
 * replyFor; when that reply is called, it queues a reply Item instead of answering at once.
 * requestWake asks the owner for at most one pump at a time and never while a delivery runs, and
 * each delivery asks again when it ends.
 */
#include "dunap/engine/queued_messenger_pair.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace dunap::engine {

namespace {

class Endpoint : public BinaryMessenger {
  public:
    Endpoint(QueuedMessengerPair::State* state, int side) : _state(state), _side(side) {}
    void send(const std::string& channel, const uint8_t* data, size_t size,
              BinaryReply reply) const override;
    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

  private:
    QueuedMessengerPair::State* _state;
    int _side;
};

}  // namespace

// Held through a shared_ptr so pump can keep itself alive and replies can hold a weak reference
// that outlives the pair.
struct QueuedMessengerPair::State : std::enable_shared_from_this<QueuedMessengerPair::State> {
    struct Item {
        bool isReply = false;
        int target = 0;  // side whose handler gets a message
        std::string channel;
        std::vector<uint8_t> bytes;
        BinaryReply reply;  // for a message: where its reply goes; for a reply: the receiver
    };

    std::function<void()> wake;
    std::deque<Item> queue;
    std::map<std::string, BinaryMessageHandler> handlers[2];
    std::unique_ptr<Endpoint> endpoints[2];
    // Set once wake has been called and cleared when pump runs, so there is at most one wake per
    // pump.
    bool wakePending = false;
    bool delivering = false;

    void enqueue(Item item) {
        queue.push_back(std::move(item));
        requestWake();
    }

    void requestWake() {
        if (wakePending || delivering || queue.empty() || !wake) return;
        wakePending = true;
        wake();
    }

    // Wraps the original reply so the answer is queued as a reply item instead of being delivered
    // inside the handler.
    BinaryReply replyFor(BinaryReply receiver) {
        // The reply may come after the pair is gone, or twice: both are dropped.
        auto answered = std::make_shared<bool>(false);
        return [weak = weak_from_this(), receiver = std::move(receiver), answered](
                   const uint8_t* data, size_t size) {
            if (*answered) return;
            *answered = true;
            auto self = weak.lock();
            // A message sent without a reply callback queues nothing for its answer.
            if (!self || !receiver) return;
            Item item;
            item.isReply = true;
            item.bytes.assign(data, data + size);
            item.reply = receiver;
            self->enqueue(std::move(item));
        };
    }

    bool pump() {
        wakePending = false;
        if (delivering || queue.empty()) return false;
        // The item leaves the queue before delivery, so a handler that sends or checks pending()
        // no longer sees it.
        Item item = std::move(queue.front());
        queue.pop_front();
        auto keepAlive = shared_from_this();  // a handler may destroy the pair
        delivering = true;
        // A handler that throws must not stop the queue for good.
        struct Done {
            State* state;
            ~Done() {
                state->delivering = false;
                // Asks for a wake again after each delivery, because requestWake refuses while one
                // is running.
                state->requestWake();
            }
        } done{this};
        if (item.isReply) {
            item.reply(item.bytes.data(), item.bytes.size());
        } else {
            BinaryReply reply = replyFor(std::move(item.reply));
            auto found = handlers[item.target].find(item.channel);
            if (found == handlers[item.target].end() || !found->second) {
                // With no handler the answer is an empty reply, which StandardMethodCodec reads as
                // not implemented.
                reply(nullptr, 0);
            } else {
                BinaryMessageHandler handler = found->second;  // may replace itself while running
                handler(item.bytes.data(), item.bytes.size(), std::move(reply));
            }
        }
        return true;
    }
};

namespace {

void Endpoint::send(const std::string& channel, const uint8_t* data, size_t size,
                    BinaryReply reply) const {
    QueuedMessengerPair::State::Item item;
    // Sides are 0 and 1, so 1 - side is the other one; host is side 0 and app is side 1.
    item.target = 1 - _side;
    item.channel = channel;
    if (size > 0) item.bytes.assign(data, data + size);
    item.reply = std::move(reply);
    _state->enqueue(std::move(item));
}

// Registering replaces any earlier handler for the channel, and an empty handler removes it.
void Endpoint::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
    if (handler)
        _state->handlers[_side][channel] = std::move(handler);
    else
        _state->handlers[_side].erase(channel);
}

}  // namespace

QueuedMessengerPair::QueuedMessengerPair(std::function<void()> wake)
    : _state(std::make_shared<State>()) {
    _state->wake = std::move(wake);
    // Endpoints hold a raw State pointer, and the State owns them, so they live exactly as long as
    // it does.
    _state->endpoints[0] = std::make_unique<Endpoint>(_state.get(), 0);
    _state->endpoints[1] = std::make_unique<Endpoint>(_state.get(), 1);
}

QueuedMessengerPair::~QueuedMessengerPair() {
    // Handlers and queued replies may hold objects whose destructors send; nothing goes out now.
    _state->wake = nullptr;
    _state->queue.clear();
    _state->handlers[0].clear();
    _state->handlers[1].clear();
}

BinaryMessenger& QueuedMessengerPair::host() {
    return *_state->endpoints[0];
}
BinaryMessenger& QueuedMessengerPair::app() {
    return *_state->endpoints[1];
}

bool QueuedMessengerPair::pump() {
    return _state->pump();
}
size_t QueuedMessengerPair::pending() const {
    return _state->queue.size();
}

}  // namespace dunap::engine
