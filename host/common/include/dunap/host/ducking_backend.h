#pragma once

namespace dunap::host {

// Opts this process's audio sessions out of the system's communications ducking.
class DuckingBackend {
  public:
    virtual ~DuckingBackend() = default;
    // True when at least one audio session of this process accepted the opt-out.
    virtual bool OptOutDucking() = 0;
};

}  // namespace dunap::host
