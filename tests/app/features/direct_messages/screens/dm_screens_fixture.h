#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/features/user/state/scope_fixture.h"
#include "core/network/signalr_service.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "fake_backend/fake_community_state.h"
#include "features/direct_messages/state/direct_message_provider.h"

// The application scope over the in-process back-end, signed in as "alice", with two more
// people to talk to ("sara" and "bob") and a conversation with bob.
struct DmScreensFixture : ScopeFixture {
    static inline const QString lookupRoute = QStringLiteral("/api/direct-messages/users/lookup");
    QString saraId;
    QString bobId;
    QString bobConversation;

    DmScreensFixture() {
        FakeBackendModel& model = server.model();
        saraId = model.addUser("sara", "sara1234", "09120000002", "sara@example.com").id;
        bobId = model.addUser("bob", "bob12345", "09120000003", "bob@example.com").id;
        FakeCommunityState& community = model.community();
        bobConversation = community.conversationBetween(userId, bobId).id;
        community.addMessage(bobConversation, true, bobId, QStringLiteral("hi alice"));
    }

    // The application's fonts and dark theme, as the renderings need them.
    static void applyLook() {
        DunapFonts::load();
        DunapTheme::darkTheme().applyTo(*qApp);
    }

    DirectMessageProvider& dms() { return scope->directMessageProvider(); }
    SignalRService& hub() { return scope->signalRService(); }

    // Connects the hub client and loads the conversation list.
    void connectAndLoad() {
        runTask(hub().connect());
        runTask(dms().loadConversations());
    }
    // A hub event as the back-end sends it.
    void hubEvent(const QString& name, const QJsonArray& arguments) {
        QVERIFY(hubs->last()->emitEvent(name, arguments));
    }
    const DirectConversationSummaryDto* conversationWith(const QString& partnerId) {
        for (const DirectConversationSummaryDto& c : dms().conversations())
            if (c.partner.userId == partnerId) return &c;
        return nullptr;
    }
    FakeUser& sara() { return *server.model().user(saraId); }

    // The query texts of the lookups the back-end received, in order.
    QStringList lookups() const {
        QStringList out;
        for (const FakeRequest& r : server.requestsTo("GET", lookupRoute))
            out << r.query.queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded);
        return out;
    }

    // A child that is shown (hidden parts stay in the tree).
    template <typename T>
    static T* shown(QWidget* parent, const QString& name) {
        T* w = parent->findChild<T*>(name);
        return w && w->isVisibleTo(parent) ? w : nullptr;
    }
};
