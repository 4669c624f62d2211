#pragma once

#include "fake_backend/fake_route_module.h"

// Channel messages with paging, direct conversations and their messages, the user lookup and
// link previews from a fixed table.
class FakeMessagesRoutes : public FakeRouteModule {
  public:
    void mount(FakeRouter& router, FakeBackendModel& model) override;
};
