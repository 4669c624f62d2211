// The message row's text parsers on long texts others may send: the cut into text, code and
// coordinate blocks, and the links. Each must grow with the text's length, not its square
// (budget: a 4 000-character text in under 1 ms in Release).
#include <benchmark/benchmark.h>

#include "features/chat/screens/coordinate_block_parser.h"
#include "features/chat/screens/message_links.h"

namespace {

QString repeated(const QString& piece, qsizetype length) {
    QString text;
    while (text.size() < length) text += piece;
    return text;
}

void run(benchmark::State& state, const QString& piece) {
    const QString text = repeated(piece, state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(CoordinateBlockParser::parseSegments(text));
}

// Comment lines that never reach geometry: each once looked ahead over all the others.
void BM_SegmentsOfCommentLines(benchmark::State& state) {
    run(state, QStringLiteral("# note\n"));
}
BENCHMARK(BM_SegmentsOfCommentLines)->Range(1000, 16000)->Unit(benchmark::kMicrosecond);

// A geometry run with blank and comment lines between its vertices.
void BM_SegmentsOfGeometry(benchmark::State& state) {
    run(state, QStringLiteral("v 1.5 -2 3\n\n// face\nf 1/1 2/2 3/3\n"));
}
BENCHMARK(BM_SegmentsOfGeometry)->Range(1000, 16000)->Unit(benchmark::kMicrosecond);

// Ordinary chat text with a fence and links.
void BM_SegmentsOfMixedText(benchmark::State& state) {
    run(state, QStringLiteral("see https://example.com/a, and\n```js\nlet x = 1\n```\nthanks\n"));
}
BENCHMARK(BM_SegmentsOfMixedText)->Range(1000, 16000)->Unit(benchmark::kMicrosecond);

void BM_LinkSpans(benchmark::State& state) {
    const QString text =
        repeated(QStringLiteral("look https://a.example/x?y=1). "), state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(MessageLinks::spans(text));
}
BENCHMARK(BM_LinkSpans)->Range(1000, 16000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
