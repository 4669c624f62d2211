#pragma once

#include <QtGlobal>

#include "fake_backend/fake_route_module.h"

// Files: presigned upload (presign, the storage PUT, complete), the multipart chat upload,
// the download-address lookup and the storage download. Storage addresses are signed and
// expire; the storage refuses a bearer token, as S3 does.
class FakeFilesRoutes : public FakeRouteModule {
  public:
    void mount(FakeRouter& router, FakeBackendModel& model) override;

    static constexpr qint64 avatarSizeLimit = 262144;
};
