#include <QAccessible>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>

#include "features/shell/screens/member_list_accessible.h"
#include "features/shell/screens/member_list_panel.h"
#include "features/shell/screens/member_list_view.h"
#include "shell_fixture.h"
#include "support/animations.h"
#include "support/fake_image_services.h"
#include "support/virtual_clock.h"

namespace {
// Atlas with 40 more members, m00 to m39, of whom the first `online` are online (with bob,
// carol and dave offline and the signed-in user online), in a panel 300 high.
struct Members : ShellFixture {
    QStringList added;
    MemberListPanel* panel = nullptr;

    explicit Members(int online = 5) {
        for (int i = 0; i < 40; ++i) {
            const QString name = QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0'));
            added << server.model().addUser(name, "secret1").id;
            community().addMember(*atlas, added.last());
        }
        runTask(scope->signalRService().connect());
        runTask(scope->serverProvider().loadServers());
        QVERIFY(waitForServer());
        runTask(scope->serverProvider().selectServer(atlas->id));
        setOnline(online);
        panel = new MemberListPanel(*scope, window.get());
        panel->setGeometry(0, 0, MemberListPanel::panelWidth, 300);
        panel->show();
        settle();
    }
    // The signed-in user and the first `count` added members are online.
    void setOnline(int count, const QStringList& more = {}) {
        QJsonArray ids{userId};
        QJsonObject statuses{{userId, "online"}};
        for (int i = 0; i < count; ++i) {
            ids << added[i];
            statuses.insert(added[i], i == 0 ? "idle" : "online");
        }
        for (const QString& id : more) {
            ids << id;
            statuses.insert(id, "online");
        }
        hub()->emitEvent("presenceSync", QJsonArray{QJsonValue(ids)});
        hub()->emitEvent("presenceStatusesSync", {statuses});
        settle();
    }
    MemberListView* view() const { return panel->view(); }
    MemberListModel* model() const { return panel->model(); }
    int rowOf(const QString& userId) const { return model()->rowOfMember(userId); }
    QString userAt(int row) const {
        return model()->index(row).data(MemberListModel::UserIdRole).toString();
    }
};

}  // namespace

class TestMemberList : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { ShellFixture::prepareApplication(); }
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }
    void cleanup() { ShellFixture::closeDialogs(); }

    // An accessibility client reads a named list: both headings and every member, each
    // member by its name with its status in words, in both languages.
    void readAsAList_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("listName");
        QTest::addColumn<QString>("onlineHeading");
        QTest::addColumn<QString>("idle");
        QTest::addColumn<QString>("online");
        QTest::addColumn<QString>("offline");
        QTest::newRow("en") << "en"
                            << "Members" << QString::fromUtf8("ONLINE — 6") << "Idle"
                            << "Online"
                            << "Offline";
        QTest::newRow("fa") << "fa" << QString::fromUtf8("اعضا") << QString::fromUtf8("آنلاین — 6")
                            << QString::fromUtf8("غایب") << QString::fromUtf8("آنلاین")
                            << QString::fromUtf8("آفلاین");
    }
    void readAsAList() {
        QFETCH(QString, language);
        QFETCH(QString, listName);
        QFETCH(QString, onlineHeading);
        QFETCH(QString, idle);
        QFETCH(QString, online);
        QFETCH(QString, offline);
        Members f;
        f.setLanguage(language);
        f.settle();
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(f.view());
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->text(QAccessible::Name), listName);
        // 44 members and two headings; the gap between the sections is no item.
        QCOMPARE(list->childCount(), 46);
        QVERIFY(list->tableInterface());
        QCOMPARE(list->tableInterface()->rowCount(), 46);
        QCOMPARE(list->child(0)->role(), QAccessible::Heading);
        QCOMPARE(list->child(0)->text(QAccessible::Name), onlineHeading);
        const auto item = [&](const QString& userId) {
            const int child = MemberListAccessible::childOfRow(*f.model(), f.rowOf(userId));
            return list->child(child);
        };
        QCOMPARE(item(f.added[0])->role(), QAccessible::ListItem);
        QCOMPARE(item(f.added[0])->text(QAccessible::Name), QString("m00"));
        QCOMPARE(item(f.added[0])->text(QAccessible::Description), idle);
        QCOMPARE(item(f.added[3])->text(QAccessible::Description), online);
        QCOMPARE(item(f.added[39])->text(QAccessible::Name), QString("m39"));
        QCOMPARE(item(f.added[39])->text(QAccessible::Description), offline);
        QCOMPARE(item(f.bob)->text(QAccessible::Name), QString("bob"));
        QCOMPARE(list->child(7)->role(), QAccessible::Heading);  // the offline heading
        QCOMPARE(list->indexOfChild(item(f.added[39])), 45);
        QCOMPARE(item(f.added[39])->parent(), list);
        // A member out of view says so; one in view is where it is drawn.
        QVERIFY(item(f.added[39])->state().offscreen);
        QVERIFY(!item(f.added[1])->state().offscreen);
        const QRect drawn = f.view()->visualRect(f.model()->index(f.rowOf(f.added[1])));
        QCOMPARE(item(f.added[1])->rect().topLeft(),
                 f.view()->viewport()->mapToGlobal(drawn.topLeft()));
        // After presence changed, the count and the names follow.
        f.setOnline(10);
        QCOMPARE(list->childCount(), 46);
        QCOMPARE(list->child(0)->text(QAccessible::Name).right(2), QString("11"));
        QCOMPARE(item(f.added[9])->text(QAccessible::Description), online);
    }

    // Arrows, Page Up/Down and Home/End move between members, over the headings and the
    // gap; the menu key asks for the member's menu at its row.
    void keyboard_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("member");  // "m05", "bob", or "self" for the signed-in user
        const int down = Qt::Key_Down;
        QTest::newRow("focus from the keyboard is on the first member") << QList<int>{} << "self";
        QTest::newRow("down") << QList<int>{down} << "m00";
        QTest::newRow("down past the last online member, over the gap and the heading")
            << QList<int>{down, down, down, down, down, down} << "bob";
        QTest::newRow("up from the first offline member")
            << QList<int>{down, down, down, down, down, down, Qt::Key_Up} << "m04";
        QTest::newRow("end") << QList<int>{Qt::Key_End} << "m39";
        QTest::newRow("end, then home") << QList<int>{Qt::Key_End, Qt::Key_Home} << "self";
        QTest::newRow("up at the first stays") << QList<int>{Qt::Key_Up} << "self";
        // A page of 300 pixels from the top ends in the gap: the next member is bob.
        QTest::newRow("page down") << QList<int>{Qt::Key_PageDown} << "bob";
        QTest::newRow("page down, page up")
            << QList<int>{Qt::Key_PageDown, Qt::Key_PageUp} << "self";
    }
    void keyboard() {
        QFETCH(QList<int>, keys);
        QFETCH(QString, member);
        Members f;
        QVERIFY(f.view()->focusPolicy() & Qt::TabFocus);
        f.window->activateWindow();
        f.view()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(f.view()->hasFocus());
        for (int key : keys) QTest::keyClick(f.view(), Qt::Key(key));
        const QString userId = member == "self"  ? f.userId
                               : member == "bob" ? f.bob
                                                 : f.added[member.mid(1).toInt()];
        const int row = f.view()->currentIndex().row();
        QCOMPARE(f.userAt(row), userId);
        // In view, and told to an accessibility client.
        const QRect shown = f.view()->visualRect(f.model()->index(row));
        QVERIFY(shown.top() >= 0 && shown.bottom() < f.view()->viewport()->height());
        // The item a client asks for as the focus.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(f.view());
        const int child = MemberListAccessible::childOfRow(*f.model(), row);
        QCOMPARE(list->focusChild(), list->child(child));
        QVERIFY(list->child(child)->state().focused);
        QSignalSpy menu(f.view(), &MemberListView::memberMenuRequested);
        QTest::keyClick(f.view(), Qt::Key_Menu);
        QCOMPARE(menu.count(), 1);
        QCOMPARE(menu.first().at(0).toString(), userId);
        const QRect drawn = f.view()->visualRect(f.model()->index(row));
        QVERIFY(QRect(f.view()->viewport()->mapToGlobal(drawn.topLeft()), drawn.size())
                    .contains(menu.first().at(1).toPoint()));
    }

    // The hover look fades in on the row entered and out on the row left.
    void hoverFades() {
        Members f;
        MemberListView* view = f.view();
        const int first = f.rowOf(f.added[0]);
        const QPoint onFirst = view->visualRect(f.model()->index(first)).center();
        QTest::mouseMove(view->viewport(), onFirst);
        QCOMPARE(view->hoverRow(), first);
        QCOMPARE(view->hoverLevel(first), 0.0);
        advanceAnimations(view, MemberListView::hoverFadeMs / 2);
        const qreal half = view->hoverLevel(first);
        QVERIFY2(half > 0 && half < 1, qPrintable(QString::number(half)));
        finishAnimations(view);
        QCOMPARE(view->hoverLevel(first), 1.0);
        QTest::mouseMove(view->viewport(), onFirst + QPoint(0, MemberListModel::memberHeight));
        QCOMPARE(view->hoverRow(), first + 1);
        QCOMPARE(view->hoverLevel(first), 1.0);  // leaving starts where it was
        advanceAnimations(view, MemberListView::hoverFadeMs / 2);
        QVERIFY(view->hoverLevel(first) < 1 && view->hoverLevel(first) > 0);
        finishAnimations(view);
        QCOMPARE(view->hoverLevel(first), 0.0);
        QCOMPARE(view->hoverLevel(first + 1), 1.0);
    }

    // After a wheel step the hover look is on the row now under the pointer.
    void hoverFollowsAWheelStep() {
        Members f;
        MemberListView* view = f.view();
        const QPoint at(40, 100);
        QTest::mouseMove(view->viewport(), at);
        const int before = view->hoverRow();
        QCOMPARE(before, view->indexAt(at).row());
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &wheel);
        QVERIFY(view->verticalScrollBar()->value() > 0);
        QVERIFY(view->indexAt(at).row() != before);
        QCOMPARE(view->hoverRow(), view->indexAt(at).row());
    }

    // Presence changes make the rows anew; the member at the top of the view stays there,
    // scrolled into by as much, and the keyboard's member stays current.
    void theTopRowStaysAcrossAPresenceChange_data() {
        QTest::addColumn<int>("scroll");
        QTest::addColumn<QString>("change");
        QTest::newRow("offline section, one below comes online") << 700 << "m30 online";
        QTest::newRow("offline section, two online go offline") << 700 << "2 offline";
        QTest::newRow("online section, one below comes online") << 60 << "m30 online";
        QTest::newRow("at an offline heading's gap") << 0 << "m30 online";
    }
    void theTopRowStaysAcrossAPresenceChange() {
        QFETCH(int, scroll);
        QFETCH(QString, change);
        Members f;
        MemberListView* view = f.view();
        QScrollBar* bar = view->verticalScrollBar();
        if (scroll == 0) {
            // The gap before the offline heading at the top, 5 pixels into it.
            scroll = f.model()->rowTop(f.model()->split().onlineCount() + 1) + 5;
        }
        bar->setValue(scroll);
        const int topRow = f.model()->rowAt(scroll);
        const bool gap = f.model()->kindOf(topRow) == MemberListModel::gapRow;
        const QString top = f.userAt(topRow);
        const int offset = scroll - f.model()->rowTop(topRow);
        view->setFocus();
        view->setCurrentIndex(f.model()->index(topRow + 1));
        const QString current = f.userAt(topRow + 1);
        if (change == "m30 online")
            f.setOnline(5, {f.added[30]});
        else
            f.setOnline(3);
        const int after =
            gap ? f.model()->split().onlineCount() + 1 : (top.isEmpty() ? -1 : f.rowOf(top));
        QVERIFY(after >= 0);
        QCOMPARE(bar->value(), f.model()->rowTop(after) + offset);
        if (!current.isEmpty()) QCOMPARE(f.userAt(view->currentIndex().row()), current);
    }

    // At the very top the list stays at its top.
    void theTopStaysTheTop() {
        Members f;
        f.setOnline(8);
        QCOMPARE(f.view()->verticalScrollBar()->value(), 0);
    }

    // The list in both languages with the keyboard's row ringed and another hovered: PNGs to
    // look at, through the rendering check.
    void renderings_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void renderings() {
        QFETCH(QString, language);
        Members f;
        f.setLanguage(language);
        QGuiApplication::setLayoutDirection(language == "fa" ? Qt::RightToLeft : Qt::LeftToRight);
        f.panel->setLayoutDirection(QGuiApplication::layoutDirection());
        f.settle();
        f.window->activateWindow();
        f.view()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(f.view()->hasFocus());
        QTest::keyClick(f.view(), Qt::Key_Down);
        const QRect third = f.view()->visualRect(f.model()->index(f.rowOf(f.added[2])));
        QTest::mouseMove(f.view()->viewport(), third.center());
        finishAnimations(f.view());
        ScopeFixture::saveShot(f.panel, "member-list-" + language);
    }

    // A picture that failed (and its retry with a fresh address) is asked for again later.
    void aFailedAvatarIsAskedAgainLater() {
        Members f;
        VirtualClock clock;  // the fixture's drives its update service only
        FakeFileUrlResolver resolver;
        FakeImageFetcher fetcher;
        fetcher.failAll = true;
        f.panel->setImageServices(ImageServices{&resolver, &fetcher});
        QList<ServerMemberDto> members(1);
        members[0].userId = "u1";
        members[0].username = "u1";
        members[0].avatarFileId = "3f2b8c1e-0000-4000-8000-000000000001";
        f.model()->setSplit(MemberListPanel::splitMembers(
            members, [](const QString&) { return true; },
            [](const QString&) { return QString("online"); }, "Online", "Offline"));
        f.view()->viewport()->repaint();
        QTRY_COMPARE(fetcher.fetches.size(), 2);  // the first and one with a fresh address
        QCOMPARE(resolver.invalidateCalls.size(), 1);
        f.view()->viewport()->repaint();
        f.settle();
        QCOMPARE(fetcher.fetches.size(), 2);
        clock.advance(MemberListPanel::avatarRetryDelay - std::chrono::seconds(1));
        f.view()->viewport()->repaint();
        f.settle();
        QCOMPARE(fetcher.fetches.size(), 2);
        fetcher.failAll = false;
        clock.advance(std::chrono::seconds(1));  // the rows are drawn again by themselves
        QTRY_COMPARE(fetcher.fetches.size(), 3);
        QTRY_VERIFY(!f.panel->avatarFor(*members[0].avatarFileId).isNull());
    }
};

QTEST_MAIN(TestMemberList)
#include "tst_member_list.moc"
