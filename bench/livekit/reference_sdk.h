#pragma once

class TestSfu;

// The server bench_livekit runs for its measurements; the reference measurements use it too.
TestSfu* benchSfu();
// A measuring window of `ms`, cut short in the quick pass.
int benchWindowMs(int ms);
