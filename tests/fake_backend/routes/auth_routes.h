#pragma once

#include "fake_backend/fake_route_module.h"

// Captcha, password and one-time-code sign-in, registration, password reset, token refresh
// (the refresh token rotates) and sign-out.
class FakeAuthRoutes : public FakeRouteModule {
  public:
    void mount(FakeRouter& router, FakeBackendModel& model) override;
};
