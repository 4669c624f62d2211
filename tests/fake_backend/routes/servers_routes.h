#pragma once

#include "fake_backend/fake_route_module.h"

// Servers, channels, members, channel permissions, invitations, invite links and the
// media-server token.
class FakeServersRoutes : public FakeRouteModule {
  public:
    void mount(FakeRouter& router, FakeBackendModel& model) override;
};
