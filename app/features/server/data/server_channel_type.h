#pragma once

// The kind of a channel, with its integer wire value. Categories are 4 on the wire, not 3.
class ServerChannelType {
  public:
    static const ServerChannelType text;
    static const ServerChannelType voice;
    static const ServerChannelType category;

    // A channel without a type is a text channel.
    constexpr ServerChannelType() : value(1) {}

    // Any value other than 1, 2 or 4 reads as text.
    static constexpr ServerChannelType fromValue(long long wire) {
        if (wire == 2) return ServerChannelType(2);
        if (wire == 4) return ServerChannelType(4);
        return ServerChannelType(1);
    }

    constexpr bool operator==(const ServerChannelType& other) const { return value == other.value; }

    int value;

  private:
    constexpr explicit ServerChannelType(int wire) : value(wire) {}
};

inline constexpr ServerChannelType ServerChannelType::text{1};
inline constexpr ServerChannelType ServerChannelType::voice{2};
inline constexpr ServerChannelType ServerChannelType::category{4};
