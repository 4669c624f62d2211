/*
 * Serves a single GET route for the Linux release feed, answering a JSON object whose "Assets"
 * array is empty; the model is not used.
 */
#include "fake_backend/routes/updates_routes.h"

#include <QJsonArray>
#include <QJsonObject>

#include "fake_backend/fake_router.h"

void FakeUpdatesRoutes::mount(FakeRouter& router, FakeBackendModel&) {
    router.add("GET", QStringLiteral("/updates/releases.linux.json"), [](const FakeRequest&) {
        return FakeReply::json(QJsonObject{{QStringLiteral("Assets"), QJsonArray()}});
    });
}
