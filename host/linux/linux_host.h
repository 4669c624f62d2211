#pragma once

namespace dunap::host {

// The whole life of the Linux host program: the engine, the main window "Dunap", the
// application library from "data/app.so" beside the program, the two channels, the event
// loop and the teardown. Returns the process exit code: 0 after a normal close, 1 when the
// window or the application library cannot be set up, or the code the application asked for.
int runLinuxHost(int argc, char** argv);

}  // namespace dunap::host
