#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "app/features/user/state/scope_fixture.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "fake_backend/fake_community_state.h"
#include "features/server/state/server_provider.h"

// The application scope over the fake back-end, signed in as alice, with helpers to make
// servers and people and to drive the dialogs.
struct DialogsFixture : ScopeFixture {
    // Closes what a test left open and lets the waits that closing ends run to their end, so
    // no coroutine of this test resumes in the next one or outlives the program.
    ~DialogsFixture() {
        for (QDialog* dialog : window->findChildren<QDialog*>())
            if (dialog->isVisible()) dialog->reject();
        for (int i = 0; i < 3; ++i) settle();
    }

    static void setUpApplication() {
        DunapFonts::load();
        DunapTheme::darkTheme().applyTo(*qApp);
    }

    FakeCommunityState& community() { return server.model().community(); }
    ServerProvider& servers() { return scope->serverProvider(); }
    QString addUser(const QString& name) {
        return server.model().addUser(name, QStringLiteral("secret1")).id;
    }
    FakeServer& addServer(const QString& name, const QString& owner = {}) {
        return community().addServer(owner.isEmpty() ? userId : owner, name);
    }
    // Loads the list and makes `serverId` the selected server.
    ServerDetailPtr select(const QString& serverId) {
        runTask(servers().loadServers());
        runTask(servers().selectServer(serverId));
        return servers().currentServer();
    }
    QJsonObject lastBody(const QByteArray& method, const QString& route) const {
        const auto list = const_cast<FakeBackendServer&>(server).requestsTo(method, route);
        return list.isEmpty() ? QJsonObject() : list.last().json();
    }
    void holdNext(const QByteArray& method, const QString& route) {
        FakeFault fault;
        fault.method = method;
        fault.path = route;
        fault.hold = true;
        fault.times = 1;
        server.faults().add(fault);
    }
    void failNext(const QByteArray& method, const QString& route, int status, const char* code,
                  int times = 1) {
        FakeFault fault =
            FakeFault::status_(method, route, status, QByteArray("{\"error\":\"") + code + "\"}");
        fault.times = times;
        server.faults().add(fault);
    }
    // Renders the dialog's window in the current language.
    static void shoot(QWidget* dialog, const QString& name) { saveShot(dialog, name); }
};

template <typename T = QWidget>
T* part(QWidget* root, const QString& name) {
    T* found = root->findChild<T*>(name);
    if (!found) qWarning("no child %s", qPrintable(name));
    return found;
}
