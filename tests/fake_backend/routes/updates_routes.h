#pragma once

#include "fake_backend/fake_route_module.h"

// An update feed under "/updates" that offers no release, so a local run's update check ends
// quietly on loopback.
class FakeUpdatesRoutes : public FakeRouteModule {
  public:
    void mount(FakeRouter& router, FakeBackendModel& model) override;
};
