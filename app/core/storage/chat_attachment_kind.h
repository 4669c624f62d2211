/*
 * A value type for attachment kinds: four constants with wire values 1 to 4, and a default of 3, a
 * file. The constructor that takes a number is private, so fromValue is the only way in from a
 * wire value, and it maps unknown ones to a file.
 */
#pragma once

// The kind of an attached file, with its integer wire value.
class ChatAttachmentKind {
  public:
    static const ChatAttachmentKind image;
    static const ChatAttachmentKind video;
    static const ChatAttachmentKind file;
    static const ChatAttachmentKind audio;

    constexpr ChatAttachmentKind() : value(3) {}

    // Unknown values read as a plain file.
    static constexpr ChatAttachmentKind fromValue(long long wire) {
        // For example, 2 gives video, while 0, 5 or -1 give file.
        if (wire >= 1 && wire <= 4) return ChatAttachmentKind(static_cast<int>(wire));
        return ChatAttachmentKind(3);
    }

    constexpr bool operator==(const ChatAttachmentKind& other) const {
        return value == other.value;
    }

    int value;

  private:
    constexpr explicit ChatAttachmentKind(int wire) : value(wire) {}
};

inline constexpr ChatAttachmentKind ChatAttachmentKind::image{1};
inline constexpr ChatAttachmentKind ChatAttachmentKind::video{2};
inline constexpr ChatAttachmentKind ChatAttachmentKind::file{3};
inline constexpr ChatAttachmentKind ChatAttachmentKind::audio{4};
