#include "fake_backend/fake_demo_data.h"

#include "fake_backend/fake_backend_model.h"

void loadFakeDemoData(FakeBackendModel& model) {
    model.addUser(QStringLiteral("demo"), QStringLiteral("demo1234"),
                  QStringLiteral("+989120000001"), QStringLiteral("demo@example.com"));
    model.addUser(QStringLiteral("sara"), QStringLiteral("sara1234"),
                  QStringLiteral("+989120000002"), QStringLiteral("sara@example.com"));
}
