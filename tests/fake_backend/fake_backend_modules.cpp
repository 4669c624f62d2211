/*
 * Builds the default set of route modules for a FakeBackendServer, and its constructor calls it.
 * Each module mounts its routes on the server's router against the model as soon as it is added,
 * in the order listed here. The two hub modules also receive the server itself.
 */
#include "fake_backend/fake_backend_server.h"
#include "fake_backend/hub/fake_dunap_hub.h"
#include "fake_backend/hub/fake_hub.h"
#include "fake_backend/routes/auth_routes.h"
#include "fake_backend/routes/files_routes.h"
#include "fake_backend/routes/messages_routes.h"
#include "fake_backend/routes/servers_routes.h"
#include "fake_backend/routes/updates_routes.h"
#include "fake_backend/routes/users_routes.h"

// One line per module; later modules (servers, channels, messages, the hub) add theirs here.
void mountDefaultFakeModules(FakeBackendServer& server) {
    server.addModule(std::make_unique<FakeAuthRoutes>());
    server.addModule(std::make_unique<FakeUsersRoutes>());
    server.addModule(std::make_unique<FakeFilesRoutes>());
    server.addModule(std::make_unique<FakeServersRoutes>());
    server.addModule(std::make_unique<FakeMessagesRoutes>());
    server.addModule(std::make_unique<FakeUpdatesRoutes>());
    server.addModule(std::make_unique<FakeHubRoutes>(server));
    server.addModule(std::make_unique<FakeDunapHubRoutes>(server));
}
