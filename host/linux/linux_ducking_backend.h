#pragma once

#include "dunap/host/ducking_backend.h"

namespace dunap::host {

// Linux sound servers have no ducking to opt out of, so the opt-out never applies. Our own
// streams carry no role that would make the server lower other programs.
class LinuxDuckingBackend : public DuckingBackend {
  public:
    bool OptOutDucking() override { return false; }
};

}  // namespace dunap::host
