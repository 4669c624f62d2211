// Build tool: writes the six interface sounds (mute, unmute, deafen, undeafen, joined, left)
// as short 16-bit mono WAV files into the given folder. Each is a few soft sine notes with a
// quick fade-in and a bell-like decay; rising figures for "on" actions, falling for "off".
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int sampleRate = 44100;
constexpr double pi = 3.14159265358979323846;

struct Note {
    double frequency;  // Hz
    double start;      // seconds
    double length;     // seconds
};

std::vector<double> render(const std::vector<Note>& notes) {
    double end = 0;
    for (const Note& n : notes) end = std::max(end, n.start + n.length);
    std::vector<double> mix(static_cast<size_t>(end * sampleRate) + 1, 0.0);
    for (const Note& n : notes) {
        const auto first = static_cast<size_t>(n.start * sampleRate);
        const auto count = static_cast<size_t>(n.length * sampleRate);
        // The size check keeps a note whose truncated offsets reach past the buffer end from
        // writing out of range.
        for (size_t i = 0; i < count && first + i < mix.size(); ++i) {
            const double t = static_cast<double>(i) / sampleRate;
            // Attack rises from 0 to 1 over the first 6 ms (about 265 samples). Release falls to 0
            // over the note's last 12 ms. The exp(-9t) term gives the bell decay, so after 0.1 s a
            // note is at e^-0.9, about 0.41 of full level.
            const double attack = std::min(1.0, t / 0.006);
            const double release = std::min(1.0, (n.length - t) / 0.012);
            const double envelope = attack * release * std::exp(-t * 9.0);
            // The fundamental plus its second and third harmonics at weights 0.25 and 0.08 peaks
            // at most at 1.33. A lone note therefore stays below 0.3 × 1.33 ≈ 0.4, and overlapping
            // notes that sum past 1 are clipped when written.
            const double tone = std::sin(2 * pi * n.frequency * t) +
                                0.25 * std::sin(4 * pi * n.frequency * t) +
                                0.08 * std::sin(6 * pi * n.frequency * t);
            mix[first + i] += 0.3 * envelope * tone;
        }
    }
    return mix;
}

// WAV stores multi-byte fields little-endian, so the low byte goes first.
void put16(std::FILE* f, uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v & 0xff),
                                static_cast<unsigned char>(v >> 8)};
    std::fwrite(b, 1, 2, f);
}

void put32(std::FILE* f, uint32_t v) {
    put16(f, static_cast<uint16_t>(v & 0xffff));
    put16(f, static_cast<uint16_t>(v >> 16));
}

bool writeWav(const std::string& path, const std::vector<double>& samples) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Each 16-bit sample takes two bytes. The RIFF size adds 36 for "WAVE", the 24-byte fmt chunk
    // and the 8-byte data header.
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    put32(f, 36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 1);  // PCM
    put16(f, 1);  // mono
    put32(f, sampleRate);
    // The byte rate is sampleRate times the 2-byte block, which is 88200.
    put32(f, sampleRate * 2);
    put16(f, 2);
    put16(f, 16);
    std::fwrite("data", 1, 4, f);
    put32(f, dataBytes);
    for (double s : samples) {
        // Samples are clamped to [-1, 1] and scaled to ±32767. The int16 cast keeps the
        // two's-complement bits that put16 then writes.
        const double clipped = std::max(-1.0, std::min(1.0, s));
        put16(f, static_cast<uint16_t>(static_cast<int16_t>(std::lround(clipped * 32767))));
    }
    // The fclose result is checked so that a failed final flush counts as a write failure.
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sounds <out-dir>\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Frequencies of a few notes of the A major scale.
    constexpr double E5 = 659.25, A4 = 440.0, Cs5 = 554.37, A5 = 880.0, E4 = 329.63;
    constexpr double D5 = 587.33, Fs5 = 739.99, B5 = 987.77;
    const struct {
        const char* name;
        std::vector<Note> notes;
    } sounds[] = {
        {"mute.wav", {{E5, 0.0, 0.12}, {A4, 0.08, 0.18}}},
        {"unmute.wav", {{A4, 0.0, 0.12}, {E5, 0.08, 0.18}}},
        {"deafen.wav", {{A5, 0.0, 0.12}, {E5, 0.09, 0.12}, {E4, 0.18, 0.22}}},
        {"undeafen.wav", {{E4, 0.0, 0.12}, {E5, 0.09, 0.12}, {A5, 0.18, 0.22}}},
        {"joined.wav", {{D5, 0.0, 0.16}, {Fs5, 0.1, 0.16}, {B5, 0.2, 0.3}}},
        {"left.wav", {{B5, 0.0, 0.16}, {Fs5, 0.1, 0.16}, {Cs5 * 0.75, 0.2, 0.3}}},
    };
    for (const auto& sound : sounds) {
        // The first failure stops the run, and files already written stay in place.
        if (!writeWav(dir + "/" + sound.name, render(sound.notes))) {
            std::fprintf(stderr, "make_sounds: cannot write %s/%s\n", dir.c_str(), sound.name);
            return 1;
        }
    }
    return 0;
}
