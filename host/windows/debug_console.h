#pragma once

// Opens a console for this process (started without one, under a debugger) and points
// standard output and standard error, and the engine's own diagnostics, at it.
void AttachDebugConsole();
