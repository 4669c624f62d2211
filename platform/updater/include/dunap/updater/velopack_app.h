#pragma once

// The updater framework's start hook.
class VelopackApp {
  public:
    // The first call in a process starts the updater's initialisation without waiting for
    // it; later calls do nothing.
    static void run();
    static bool hasRun();
    static void resetForTesting();
};
