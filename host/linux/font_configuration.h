#pragma once

#include <thread>

namespace dunap::host {

// The font configuration (some sixty files and the font caches) is read while the toolkit and
// the application library load, instead of on the UI thread when the first text is laid out.
// The toolkit's own first call then finds it ready; a race only means it was read twice.
// Not joinable when the process has no fontconfig.
std::thread warmFontConfiguration();

}  // namespace dunap::host
