#pragma once

class TestSfu;

// The server bench_livekit runs for its measurements; the reference measurements use it too.
TestSfu* benchSfu();
// A server whose clients may only relay through TURN, or none.
TestSfu* benchRelayOnlySfu();
// A measuring window of `ms`, cut short in the quick pass.
int benchWindowMs(int ms);

// The camera under CPU pressure: spinning threads beside the process on its one CPU, and how
// long the sender is given to adapt before the measurement.
constexpr int kPressureSpinners = 8;
constexpr int kPressureSettleMs = 10000;
