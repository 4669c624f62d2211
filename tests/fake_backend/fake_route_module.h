#pragma once

class FakeBackendModel;
class FakeRouter;

// A group of routes of the fake back-end (auth, users, files, ...). A module keeps no state
// of its own beyond what it needs to serve connections; the back-end's data lives in the
// model.
class FakeRouteModule {
  public:
    virtual ~FakeRouteModule() = default;
    virtual void mount(FakeRouter& router, FakeBackendModel& model) = 0;
};
