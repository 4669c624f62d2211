#pragma once

#include "fake_backend/fake_route_module.h"

// The signed-in user's own account: profile, profile updates, password change.
class FakeUsersRoutes : public FakeRouteModule {
  public:
    void mount(FakeRouter& router, FakeBackendModel& model) override;
};
