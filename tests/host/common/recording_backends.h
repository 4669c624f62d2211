/*
 * Test doubles for the hotkey and ducking backends. They record every call made to them and answer
 * from public fields that a test sets before it calls the channel.
 */
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dunap/host/ducking_backend.h"
#include "dunap/host/hotkey_backend.h"

namespace dunap::host {

// Records every system call; refuses the combinations listed in `refused`.
class RecordingHotkeyBackend : public HotkeyBackend {
  public:
    // One recorded backend call. Defaulted equality lets whole call lists be compared with
    // EXPECT_EQ.
    struct Call {
        std::string op;
        int32_t id = 0;
        uint32_t modifiers = 0;
        uint32_t vk = 0;
        bool operator==(const Call&) const = default;
    };

    bool RegisterHotKey(int32_t id, uint32_t modifiers, uint32_t virtualKey) override {
        calls.push_back({"register", id, modifiers, virtualKey});
        // Refusal is keyed on the modifiers and key exactly as passed in, so tests must list any
        // flag the channel adds, such as no-repeat.
        return refused.count({modifiers, virtualKey}) == 0;
    }
    bool UnregisterHotKey(int32_t id) override {
        calls.push_back({"unregister", id, 0, 0});
        // Unregistering is always recorded and always succeeds, even for an id that was never
        // registered.
        return true;
    }

    bool IsAvailable() const override { return available; }
    // Every key is present unless listed in missingKeys.
    bool HasKey(uint32_t virtualKey) const override { return missingKeys.count(virtualKey) == 0; }

    std::vector<Call> calls;
    std::set<std::pair<uint32_t, uint32_t>> refused;
    bool available = true;
    std::set<uint32_t> missingKeys;
};

class RecordingDuckingBackend : public DuckingBackend {
  public:
    // Counts each call and answers with whatever answer holds at that moment.
    bool OptOutDucking() override {
        ++calls;
        return answer;
    }
    bool answer = false;
    int calls = 0;
};

}  // namespace dunap::host
