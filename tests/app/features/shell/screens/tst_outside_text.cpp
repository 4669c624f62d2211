#include <QBuffer>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>

#include "core/utils/outside_text.h"
#include "core/widgets/dialog_parts.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_plain_text.h"
#include "features/chat/screens/chat_image_attachment.h"
#include "features/chat/state/chat_provider.h"
#include "features/server/screens/invite_member_dialog.h"
#include "features/server/screens/server_settings_dialog.h"
#include "shell_fixture.h"
#include "support/plain_text_probe.h"

// Whatever the server and other people name things, the signed-in window shows the names as
// they stand: every label is plain text, every tooltip shows the text itself, and nothing a
// name points at is opened.
namespace {
// What a label shows in full: an elided label's whole text, else its text.
QString fullTextOf(const QLabel* label) {
    if (const auto* elided = dynamic_cast<const DunapElidedLabel*>(label))
        return elided->fullText();
    return label->text();
}

template <typename T = QLabel>
T* part(QWidget* root, const QString& name) {
    for (T* w : root->findChildren<T*>(name))
        if (w->isVisible()) return w;
    return nullptr;
}

QByteArray pngBytes() {
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

FakeFile& addFile(ShellFixture& f, const QString& name, const QString& type,
                  const QByteArray& data) {
    FakeFile& file =
        f.server.model().addFile(name, type, f.bob, QStringLiteral("chat"), data.size());
    file.data = data;
    file.uploaded = true;
    file.completed = true;
    return file;
}

// Every label of the window and its open dialogs is plain, every tooltip shows what it holds
// without markup, and the probe's files stayed closed.
void checkShownAsItStands(const QString& context) {
    QStringList interpreted;
    QList<QPointer<QWidget>> tops;
    for (QWidget* top : QApplication::topLevelWidgets()) tops << top;
    for (const QPointer<QWidget>& top : tops) {
        if (!top || !top->isVisible() || top->objectName() == QLatin1String("qtooltip_label"))
            continue;
        // However long a name, no window is made wider than a screen to hold it.
        QVERIFY2(top->minimumSizeHint().width() <= 1920, qPrintable(context + ": too wide"));
        (void)top->grab();  // painted once, as on screen
        interpreted << interpretedTexts(top);
        (void)showAllToolTips(top);
    }
    QVERIFY2(interpreted.isEmpty(), qPrintable(context + ": " + interpreted.join("\n").left(2000)));
    QVERIFY2(!OpenProbe::shared().opened(),
             qPrintable(context + ": a file a text names was opened"));
}

QStringList shownToolTipsOf(QWidget* root) {
    return showAllToolTips(root);
}
}  // namespace

class TestOutsideText : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        ShellFixture::prepareApplication();
        (void)OpenProbe::shared();
    }

    void namesAreShownAsTheyStand_data() { addHostileTextRows(); }
    void namesAreShownAsTheyStand() {
        QFETCH(QString, text);
        ShellFixture f;
        FakeServer& atlas = *f.atlas;
        atlas.name = text;
        FakeChannel& general = *atlas.channel(atlas.defaultChannelId);
        general.name = text;
        general.topic = text;
        f.server.model().user(f.bob)->username = text;
        f.backendUser().username = text;
        const FakeFile& picture = addFile(f, text + ".png", "image/png", pngBytes());
        const FakeFile& document = addFile(f, text, "application/pdf", "%PDF-1.4 nothing");
        f.community().addMessage(general.id, false, f.bob, text, {picture.id, document.id});
        f.community().addMessage(general.id, false, f.carol,
                                 "> @" + text + ": " + text + "\n\nsure");

        AppShell* shell = f.makeShell(1280);
        QVERIFY(f.waitForServer());
        QTRY_VERIFY(!f.scope->chatProvider().isRefreshing());
        QTRY_VERIFY(!f.scope->chatProvider().messages().isEmpty());
        f.settle();

        // The places that show the names, each showing them whole; a name's own direction
        // controls are dropped, so they reorder nothing.
        const QString shown = OutsideText::shown(text);
        QCOMPARE(fullTextOf(part(shell, "channel_sidebar_server_name")), shown);
        QCOMPARE(fullTextOf(part(shell, "community_channel_name")), shown);
        QCOMPARE(fullTextOf(part(shell, "community_topic")), shown);
        QCOMPARE(fullTextOf(part(shell, "user_bar_name")), text);
        QVERIFY(part(shell, "file_name"));
        // A tooltip shows the text whole, up to a length far beyond any real name.
        const QString tipText = DunapPlainText::shownText(shown);
        const QStringList tips = shownToolTipsOf(shell);
        for (const char* name : {"channel_sidebar_server_name", "community_topic", "file_name"})
            QVERIFY2(shownToolTip(part(shell, name)->toolTip()) == tipText, name);
        QVERIFY(tips.count(tipText) >= 3);
        checkShownAsItStands("the window");

        // A reply in the making and a picked file.
        f.scope->chatProvider().setReplyingTo(f.scope->chatProvider().messages().last());
        f.scope->chatProvider().addPendingAttachment(
            PendingAttachment{"1", text, "text/plain", 3, "abc"});
        f.settle();
        QVERIFY(shownToolTip(part(shell, "attachment_chip_name")->toolTip()) == tipText);
        checkShownAsItStands("the composer");

        // The picture's lightbox.
        auto* image = shell->findChild<ChatImageAttachment*>();
        QVERIFY(image);
        QSignalSpy opened(image, &ChatImageAttachment::lightboxOpened);
        QTest::mouseClick(image->tapTarget(), Qt::LeftButton, {}, QPoint(8, 8));
        QVERIFY(opened.size() == 1 || opened.wait(20000));
        auto* lightbox = opened.first().first().value<ImageLightbox*>();
        f.settle();
        QVERIFY(part(lightbox, "lightbox_name"));
        checkShownAsItStands("the lightbox");
        lightbox->close();
        f.settle();

        // The server's dialogs: the invitation and the settings.
        const ServerDetailPtr detail = f.scope->serverProvider().currentServer();
        InviteMemberDialog* invite = InviteMemberDialog::open(*f.scope, detail, f.window.get());
        f.settle();
        QVERIFY(fullTextOf(part(invite, "invite_member_title")).contains(shown));
        checkShownAsItStands("the invitation dialog");
        invite->close();
        ServerSettingsDialog* settings =
            ServerSettingsDialog::open(*f.scope, detail, f.window.get());
        settings->selectTab(ServerSettingsDialog::membersTab);
        f.settle();
        checkShownAsItStands("the server settings");
        settings->close();
        f.settle();
    }
};

QTEST_MAIN(TestOutsideText)
#include "tst_outside_text.moc"
