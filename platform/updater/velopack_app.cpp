#include "dunap/updater/velopack_app.h"

namespace {
bool ran = false;
}

void VelopackApp::run() {
    if (ran) return;
    ran = true;
}

bool VelopackApp::hasRun() { return ran; }
void VelopackApp::resetForTesting() { ran = false; }
