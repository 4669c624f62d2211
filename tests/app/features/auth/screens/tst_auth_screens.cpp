/*
 * Exercises the sign-in, sign-up and password-reset pages of LoginScreen directly, without the
 * root, over an AuthFixture with its own fake back-end, localizations and auth provider. Small
 * helpers find widgets by object name, type into fields with real key presses, pick the answer
 * field of whichever captcha is visible on a page, and save checked screenshots. The tests cover
 * layout in both text directions, focus order, page height, captcha reloading and stale captcha
 * replies, which captcha each request takes, page switching, late failures, the hero picture,
 * double-click maximising, and screenshots of each step. Every test makes its own fixture and
 * screen, and init puts the layout direction back to left-to-right before each one.
 */
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>

#include "app/features/auth/state/auth_fixture.h"
#include "core/theme/dunap_theme.h"
#include "features/auth/screens/auth_form_widgets.h"
#include "features/auth/screens/captcha_input_field.h"
#include "features/auth/screens/captcha_loader.h"
#include "features/auth/screens/forgot_password_screen.h"
#include "features/auth/screens/login_screen.h"
#include "features/auth/screens/signup_screen.h"
#include "support/event_loop.h"
#include "support/rendering_check.h"
#include "support/subtree_moves.h"
#include "support/test_environment.h"

namespace {
// Looks a child up by object name. When it is absent, the name is logged as a warning and the
// caller still gets null, so a renamed widget is named in the output.
template <typename T = QWidget>
T* find(QWidget* root, const char* name) {
    auto* w = root->findChild<T*>(QString::fromLatin1(name));
    if (!w) qWarning("no widget %s", name);
    return w;
}

// Focuses and clears the field, then types with key clicks rather than setText, so the field's
// edit signals fire as they would for a user. clear() keeps earlier text from being appended to.
void type(QWidget* root, const char* name, const QString& text) {
    auto* field = find<QLineEdit>(root, name);
    field->setFocus();
    field->clear();
    QTest::keyClicks(field, text);
}

// A page can hold several captcha fields, some of them hidden. Returns the answer field of the
// first one visible relative to the page, or null if none is.
QLineEdit* captchaAnswer(QWidget* page) {
    // The visible page's own captcha field.
    for (auto* field : page->findChildren<CaptchaInputField*>())
        if (field->isVisibleTo(page)) return field->answerField();
    return nullptr;
}

QString shotDir() {
    return qEnvironmentVariable("DUNAP_SCREENSHOT_DIR", QDir::tempPath() + "/dunap-screenshots");
}

// Processes pending events first so layout and paint updates reach the grab. The file is named
// auth-<name>.png inside the shot folder.
void saveShot(QWidget* w, const QString& name) {
    QCoreApplication::processEvents();
    RenderingCheck::saveChecked(w, shotDir() + QStringLiteral("/auth-%1.png").arg(name));
}
}  // namespace

class TestAuthScreens : public QObject {
    Q_OBJECT
  private slots:
    // Applied once, before any widget is made, so every test and screenshot uses the dark palette.
    void initTestCase() {
        DunapTheme::darkTheme().applyTo(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    }
    // Tests that switch to Persian change the application-wide layout direction. Resetting it
    // before each test keeps the others left-to-right.
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }

    void forgotPasswordStaysOnTheRight_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en";
        QTest::newRow("Persian") << "fa";
    }
    // The forgot-password link's right edge must match the login button's right edge within one
    // pixel, in both languages.
    void forgotPasswordStaysOnTheRight() {
        QFETCH(QString, language);
        AuthFixture f;
        f.setLanguage(language);
        // Applied before the screen is built, so its layouts are created in the language's own
        // direction.
        QGuiApplication::setLayoutDirection(f.l10n->textDirection());
        LoginScreen screen(*f.l10n, *f.auth, *f.authApi);
        screen.resize(820, 560);
        screen.show();
        QCoreApplication::processEvents();
        auto* forgot = find(&screen, "login_forgot_password_button");
        auto* login = find(&screen, "login_button");
        // Mapping the point (width, 0) into the screen gives each widget's right edge in the same
        // coordinates, however deeply it is nested.
        const int forgotRight = forgot->mapTo(&screen, QPoint(forgot->width(), 0)).x();
        const int loginRight = login->mapTo(&screen, QPoint(login->width(), 0)).x();
        QVERIFY2(std::abs(forgotRight - loginRight) <= 1,
                 qPrintable(QString("%1 vs %2").arg(forgotRight).arg(loginRight)));
    }

    // SubtreeMoves lists widgets that are moved between parents. Opening the sign-up page, going
    // back and opening the reset page must leave that list empty; on failure it is printed.
    void pagesAreBuiltWhereTheyAreShown() {
        AuthFixture f;
        f.setLanguage("en");
        SubtreeMoves moves;
        LoginScreen screen(*f.l10n, *f.auth, *f.authApi);
        screen.resize(820, 560);
        screen.show();
        find<QPushButton>(&screen, "login_register_button")->click();
        QVERIFY(find(&screen, "SignupScreen")->isVisible());
        find<QPushButton>(&screen, "signup_login_button")->click();
        find<QPushButton>(&screen, "login_forgot_password_button")->click();
        QVERIFY(find(&screen, "ForgotPasswordScreen")->isVisible());
        QVERIFY2(moves.moved().isEmpty(), qPrintable(moves.moved().join(", ")));
    }

    // Walks the focus chain from the password tab, keeping only names on the list. The twelve
    // listed widgets must therefore appear in the chain in page order while the code tab is
    // active, even those that tab hides.
    void theCodeTabKeepsThePageOrderForTheKeyboard() {
        AuthFixture f;
        f.setLanguage("en");
        LoginScreen screen(*f.l10n, *f.auth, *f.authApi);
        screen.show();
        find<QPushButton>(&screen, "login_otp_mode")->click();
        const QStringList pageOrder = {
            "login_password_mode",          "login_otp_mode",    "login_identity_field",
            "login_password_field",         "login_phone_field", "captcha_answer_field",
            "login_send_code_button",       "login_code_field",  "login_change_phone_button",
            "login_forgot_password_button", "login_button",      "login_register_button"};
        QStringList chain;
        QWidget* const start = find(&screen, "login_password_mode");
        QWidget* w = start;
        // The 1000-step cap ends the walk if the chain never comes back to its start.
        for (int step = 0; step < 1000; ++step) {
            if (pageOrder.contains(w->objectName())) chain << w->objectName();
            w = w->nextInFocusChain();
            if (w == start) break;
        }
        QCOMPARE(chain, pageOrder);
    }

    // The text is cut to one letter after construction, so the 44-pixel minimum width must hold
    // even for the tiniest label.
    void textButtonsAreWideEnoughToHit() {
        std::unique_ptr<QPushButton> button(AuthForm::linkButton("short", nullptr));
        button->setText("a");
        QVERIFY2(button->sizeHint().width() >= 44,
                 qPrintable(QString::number(button->sizeHint().width())));
    }

    // A wrong captcha answer must show the localized invalid-captcha text, bring a captcha with a
    // new id and empty the answer field. Answering that new captcha then signs alice in.
    void passwordSignInWithAWrongThenTheRightCaptcha() {
        AuthFixture f;
        f.setLanguage("en");
        LoginScreen screen(*f.l10n, *f.auth, *f.authApi);
        screen.resize(820, 560);
        screen.show();
        QTRY_VERIFY(screen.captchaLoader()->captcha().has_value());
        const QString firstId = *screen.captchaLoader()->captchaId();
        type(&screen, "login_identity_field", "alice");
        type(&screen, "login_password_field", " secret ");
        QTest::keyClicks(captchaAnswer(&screen), "wrong");
        find<QPushButton>(&screen, "login_button")->click();
        QTRY_VERIFY(find(&screen, "auth_error_box")->isVisible());
        QCOMPARE(find<QLabel>(&screen, "auth_error_text")->text(),
                 f.l10n->t("auth.captchaInvalid"));
        // The error can appear before the replacement captcha has loaded, so the test waits for an
        // id different from the first.
        QTRY_VERIFY(screen.captchaLoader()->captchaId().has_value() &&
                    screen.captchaLoader()->captchaId() != std::optional<QString>(firstId));
        QVERIFY(captchaAnswer(&screen)->text().isEmpty());
        QTest::keyClicks(captchaAnswer(&screen),
                         f.server.model().captchaAnswer(*screen.captchaLoader()->captchaId()));
        find<QPushButton>(&screen, "login_button")->click();
        QTRY_VERIFY(f.auth->isAuthenticated());
        QCOMPARE(f.auth->user()->username(), QString("alice"));
    }

    // In code mode, a phone typed with spaces around it still gets a code. The code lookup below
    // uses the bare number, and the screen fills the code in and shows it in the development-code
    // box.
    void codeSignInWithTheDevelopmentCode() {
        AuthFixture f;
        f.setLanguage("en");
        LoginScreen screen(*f.l10n, *f.auth, *f.authApi);
        screen.show();
        QTRY_VERIFY(screen.captchaLoader()->captcha().has_value());
        find<QPushButton>(&screen, "login_otp_mode")->click();
        QVERIFY(find(&screen, "login_phone_field")->isVisible());
        type(&screen, "login_phone_field", " 09120000001 ");
        QTest::keyClicks(captchaAnswer(&screen),
                         f.server.model().captchaAnswer(*screen.captchaLoader()->captchaId()));
        find<QPushButton>(&screen, "login_send_code_button")->click();
        QTRY_VERIFY(screen.otpSent());
        // lastCode returns the code the fake server issued for this phone and purpose, so matching
        // it proves the field was filled in for the user.
        const QString code = f.server.model().lastCode("09120000001", "Login");
        QCOMPARE(find<QLineEdit>(&screen, "login_code_field")->text(), code);
        QVERIFY(find(&screen, "auth_dev_code_box")->isVisible());
        QVERIFY(find<QLabel>(&screen, "auth_dev_code_text")->text().contains(code));
        // Switching modes keeps the code step; the password tab shows no code.
        find<QPushButton>(&screen, "login_password_mode")->click();
        QVERIFY(!find(&screen, "auth_dev_code_box")->isVisible());
        find<QPushButton>(&screen, "login_otp_mode")->click();
        QVERIFY(find(&screen, "auth_dev_code_box")->isVisible());
        QVERIFY(screen.otpSent());
        find<QPushButton>(&screen, "login_button")->click();
        QTRY_VERIFY(f.auth->isAuthenticated());
    }

    // The back-end takes a captcha with every check, right or wrong; whatever the way back to
    // a captcha, the one shown then is one it still holds.
    void theNextRequestTakesTheCaptchaShownThen_data() {
        // Each row takes a different way back to a captcha before the next request: a failed code
        // request, the password tab after a code, change phone, sign-up's back step, and a failed
        // reset request.
        QTest::addColumn<QString>("path");
        QTest::newRow("failed code request") << "failed code request";
        QTest::newRow("code sent, then the password tab") << "password tab";
        QTest::newRow("code sent, then change phone") << "change phone";
        QTest::newRow("sign-up code sent, then back to the phone step") << "sign-up back";
        QTest::newRow("failed reset code request") << "failed reset";
    }
    // Every path ends with a request that must succeed without error. That only holds if the
    // captcha on screen at that moment is one the back-end has not yet used up.
    void theNextRequestTakesTheCaptchaShownThen() {
        QFETCH(QString, path);
        AuthFixture f;
        f.setLanguage("en");
        LoginScreen screen(*f.l10n, *f.auth, *f.authApi);
        screen.resize(820, 560);
        screen.show();
        // Types the answer of the picture the page shows, once one is there.
        const auto answerShown = [&](CaptchaLoader* loader, QWidget* page) {
            // Waiting on isLoading as well keeps the answer from being typed for a captcha that is
            // about to be replaced.
            QVERIFY(QTest::qWaitFor([&] { return !loader->isLoading() && loader->captchaId(); }));
            QLineEdit* field = captchaAnswer(page);
            field->clear();
            QTest::keyClicks(field, f.server.model().captchaAnswer(*loader->captchaId()));
        };
        // Clicks, then waits for the auth provider to go idle, so the checks that follow see the
        // outcome of the request.
        const auto press = [&](QWidget* page, const char* button) {
            find<QPushButton>(page, button)->click();
            QTRY_VERIFY(!f.auth->isLoading());
        };
        CaptchaLoader* login = screen.captchaLoader();
        // Sign-up path: send a code, go back to the phone step and send again. The second request
        // must succeed and reach step 2 again.
        if (path == "sign-up back") {
            find<QPushButton>(&screen, "login_register_button")->click();
            auto* signup = find<SignupScreen>(&screen, "SignupScreen");
            type(signup, "signup_phone_field", "09125550000");
            answerShown(signup->captchaLoader(), signup);
            press(signup, "signup_send_code_button");
            QCOMPARE(signup->step(), 2);
            find<QPushButton>(signup, "signup_back_to_phone_button")->click();
            answerShown(signup->captchaLoader(), signup);
            press(signup, "signup_send_code_button");
            QCOMPARE(f.auth->error(), std::optional<QString>());
            QCOMPARE(signup->step(), 2);
            return;
        }
        // Reset path: a wrong answer must fail and empty the answer field, and a freshly answered
        // captcha must then get the code.
        if (path == "failed reset") {
            find<QPushButton>(&screen, "login_forgot_password_button")->click();
            auto* forgot = find<ForgotPasswordScreen>(&screen, "ForgotPasswordScreen");
            type(forgot, "forgot_phone_field", "09120000001");
            QVERIFY(
                QTest::qWaitFor([&] { return forgot->captchaLoader()->captchaId().has_value(); }));
            QTest::keyClicks(captchaAnswer(forgot), "nope");
            press(forgot, "forgot_send_code_button");
            QVERIFY(f.auth->error());
            QVERIFY(captchaAnswer(forgot)->text().isEmpty());
            answerShown(forgot->captchaLoader(), forgot);
            press(forgot, "forgot_send_code_button");
            QCOMPARE(f.auth->error(), std::optional<QString>());
            QCOMPARE(forgot->step(), 2);
            return;
        }
        find<QPushButton>(&screen, "login_otp_mode")->click();
        type(&screen, "login_phone_field", "09120000001");
        // The failed row answers wrongly; every other row answers correctly, so its code is sent.
        if (path == "failed code request") {
            QVERIFY(QTest::qWaitFor([&] { return login->captchaId().has_value(); }));
            QTest::keyClicks(captchaAnswer(&screen), "nope");
        } else {
            answerShown(login, &screen);
        }
        press(&screen, "login_send_code_button");
        // The code is sent on every path except the failed one.
        QCOMPARE(screen.otpSent(), path != "failed code request");
        // After a code has been sent, the password tab must show a captcha the back-end still
        // accepts, and alice signs in with it.
        if (path == "password tab") {
            find<QPushButton>(&screen, "login_password_mode")->click();
            type(&screen, "login_identity_field", "alice");
            type(&screen, "login_password_field", " secret ");
            answerShown(login, &screen);
            press(&screen, "login_button");
            QCOMPARE(f.auth->error(), std::optional<QString>());
            QVERIFY(f.auth->isAuthenticated());
            return;
        }
        // Change phone returns to the send step; the failed row is already there. Either way, the
        // send button must be shown again.
        if (path == "change phone")
            find<QPushButton>(&screen, "login_change_phone_button")->click();
        QVERIFY(find(&screen, "login_send_code_button")->isVisible());
        answerShown(login, &screen);
        press(&screen, "login_send_code_button");
        QCOMPARE(f.auth->error(), std::optional<QString>());
        QVERIFY(screen.otpSent());
    }

    // The signed-out window holds the whole login page in every state: nothing scrolls, the
    // sign-up line stays in view.
    void loginPageFitsItsWindow_data() {
        // Two languages times four states: a plain form, an empty submit, a failed code request,
        // and the code step with a refused code.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("state");
        for (const char* language : {"en", "fa"})
            for (const char* state : {"password", "password, an error", "code request, an error",
                                      "code step, its code and an error"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(language, state)))
                    << QString(language) << QString(state);
    }
    // Drives the screen into the row's state. The form's scroll area must then have no vertical
    // range, and the sign-up button must lie wholly inside its viewport.
    void loginPageFitsItsWindow() {
        QFETCH(QString, language);
        QFETCH(QString, state);
        AuthFixture f;
        f.setLanguage(language);
        QGuiApplication::setLayoutDirection(f.l10n->textDirection());
        LoginScreen screen(*f.l10n, *f.auth, *f.authApi);
        screen.resize(820, 560);
        screen.show();
        QTRY_VERIFY(screen.captchaLoader()->captchaId().has_value());
        const auto press = [&](const char* button) {
            find<QPushButton>(&screen, button)->click();
            QTRY_VERIFY(!f.auth->isLoading());
        };
        // Submitting the empty form gives this row its error.
        if (state == "password, an error") press("login_button");
        if (state.startsWith("code")) {
            find<QPushButton>(&screen, "login_otp_mode")->click();
            type(&screen, "login_phone_field", "09120000001");
            // Only the code-step row answers the captcha, so the other code row's request fails
            // with an error.
            if (state == "code step, its code and an error")
                QTest::keyClicks(captchaAnswer(&screen), f.server.model().captchaAnswer(
                                                             *screen.captchaLoader()->captchaId()));
            press("login_send_code_button");
            if (state == "code step, its code and an error") {
                QVERIFY(screen.otpSent() && f.auth->devCode());
                // Replaces the filled-in code with one that the check below expects to be refused,
                // giving the code step its error.
                type(&screen, "login_code_field", "000000");
                press("login_button");
            }
        }
        // Only the plain password row is free of errors.
        QCOMPARE(f.auth->error().has_value(), state != "password");
        // An error brings a captcha reload. Waiting for it puts the new picture into the layout
        // that is measured.
        QTRY_VERIFY(!screen.captchaLoader()->isLoading());
        QCoreApplication::processEvents();
        auto* scroll = find<QScrollArea>(&screen, "auth_form_scroll");
        auto* page = find(&screen, "login_page");
        // A scroll range of zero means the whole page fits. The failure message compares the
        // page's height hint with the room the viewport leaves.
        QVERIFY2(scroll->verticalScrollBar()->maximum() == 0,
                 qPrintable(QString("the page needs %1 of %2")
                                .arg(page->sizeHint().height())
                                .arg(scroll->viewport()->height() - 48)));
        auto* signUp = find(&screen, "login_register_button");
        const QRect shown(signUp->mapTo(scroll->viewport(), QPoint(0, 0)), signUp->size());
        QVERIFY(scroll->viewport()->rect().contains(shown));
    }

    // A blank phone must send nothing and leave the provider untouched. A filled phone with the
    // captcha answer gets a code that the page fills in; bob then registers and is signed in.
    void registrationInTwoSteps() {
        AuthFixture f;
        f.setLanguage("en");
        LoginScreen screen(*f.l10n, *f.auth, *f.authApi);
        screen.show();
        find<QPushButton>(&screen, "login_register_button")->click();
        QCOMPARE(screen.page(), LoginScreen::Page::signup);
        auto* signup = find<SignupScreen>(&screen, "SignupScreen");
        QTRY_VERIFY(signup->captchaLoader()->captcha().has_value());
        // A blank phone sends nothing.
        f.server.clearRequests();
        // A request would make the holder busy at once, and notify.
        QSignalSpy authChanged(f.auth.get(), &AuthProvider::changed);
        find<QPushButton>(signup, "signup_send_code_button")->click();
        // Runs queued events so that a request started asynchronously would have shown by now.
        drainEvents();
        QCOMPARE(authChanged.count(), 0);
        QVERIFY(!f.auth->isLoading());
        QCOMPARE(f.server.requestCount("POST", "/api/auth/send-otp"), 0);
        type(signup, "signup_phone_field", "09125550000");
        QTest::keyClicks(captchaAnswer(signup),
                         f.server.model().captchaAnswer(*signup->captchaLoader()->captchaId()));
        find<QPushButton>(signup, "signup_send_code_button")->click();
        QTRY_COMPARE(signup->step(), 2);
        QCOMPARE(find<QLineEdit>(signup, "signup_code_field")->text(),
                 f.server.model().lastCode("09125550000", "Registration"));
        type(signup, "signup_username_field", "bob");
        type(signup, "signup_password_field", "hunter22");
        find<QPushButton>(signup, "signup_register_button")->click();
        QTRY_VERIFY(f.auth->isAuthenticated());
        QCOMPARE(f.auth->user()->username(), QString("bob"));
    }

    // The reset code is filled in for the user, but this page has no development-code box at all.
    // Setting a new password signs the user in.
    void passwordResetInTwoSteps() {
        AuthFixture f;
        f.setLanguage("en");
        LoginScreen screen(*f.l10n, *f.auth, *f.authApi);
        screen.show();
        find<QPushButton>(&screen, "login_forgot_password_button")->click();
        auto* forgot = find<ForgotPasswordScreen>(&screen, "ForgotPasswordScreen");
        QTRY_VERIFY(forgot->captchaLoader()->captcha().has_value());
        type(forgot, "forgot_phone_field", "09120000001");
        QTest::keyClicks(captchaAnswer(forgot),
                         f.server.model().captchaAnswer(*forgot->captchaLoader()->captchaId()));
        find<QPushButton>(forgot, "forgot_send_code_button")->click();
        QTRY_COMPARE(forgot->step(), 2);
        QVERIFY(!find<QLineEdit>(forgot, "forgot_code_field")->text().isEmpty());
        QVERIFY(!forgot->findChild<QWidget*>("auth_dev_code_box"));  // this page shows none
        type(forgot, "forgot_new_password_field", "brand-new");
        find<QPushButton>(forgot, "forgot_reset_button")->click();
        QTRY_VERIFY(f.auth->isAuthenticated());
    }

    // A captcha reply that comes after a newer load began is not shown: it would replace the
    // newer picture and empty the answer typed for it, and end the loading state early.
    void anOlderCaptchaReplyIsNotShown() {
        AuthFixture f;
        f.setLanguage("en");
        LoginScreen screen(*f.l10n, *f.auth, *f.authApi);
        screen.show();
        CaptchaLoader* loader = screen.captchaLoader();
        QTRY_VERIFY(loader->captcha().has_value() && !loader->isLoading());
        auto* refresh = find<QToolButton>(&screen, "captcha_refresh_button");
        // Each change of the loader is recorded with the id shown, the loading flag and whether
        // refresh was enabled. Afterwards the older id must never appear, and refresh must be
        // enabled exactly when not loading.
        struct Seen {
            QString id;
            bool loading;
            bool refreshEnabled;
        };
        QList<Seen> seen;
        connect(loader, &CaptchaLoader::changed, this, [&] {
            seen.append({loader->captcha() ? loader->captcha()->captchaId : QString(),
                         loader->isLoading(), refresh->isEnabled()});
        });
        // A one-time fault: the next captcha request is accepted, but the server holds its reply
        // until releaseHeld.
        FakeFault held;
        held.method = "GET";
        held.path = "/api/captcha/generate";
        held.hold = true;
        held.times = 1;
        f.server.faults().add(held);
        loader->load();  // the older one, held
        // The newer load only starts once the first request is held, so both are in flight in this
        // order.
        QTRY_COMPARE(f.server.heldCount(), 1);
        const QString older = f.server.model().lastCaptchaId();  // made, its answer held
        const auto first = loader->captchaId();
        loader->load();  // the newer one, answered
        QTRY_VERIFY(!loader->isLoading() && loader->captchaId() != first);
        const auto newer = loader->captchaId();
        captchaAnswer(&screen)->setText("ABC");
        // The two ids must differ, or a shown older reply could not be told apart from the newer
        // one.
        QVERIFY(older != *newer);
        f.server.releaseHeld();
        // One more load after it: once that one is shown, the older reply has long arrived.
        loader->load();
        QTRY_VERIFY(!loader->isLoading() && loader->captchaId() != newer);
        // The id shown is the last one the server made, so the final load is the one that won.
        QCOMPARE(loader->captchaId(), std::optional<QString>(f.server.model().lastCaptchaId()));
        for (const Seen& s : std::as_const(seen)) {
            QVERIFY2(s.id != older, "the older reply was shown");
            QCOMPARE(s.refreshEnabled, !s.loading);
        }
    }

    // A code request of the sign-up or reset page that fails after the user went back to the
    // login page leaves no error there.
    void aCodeRequestFailingAfterGoingBackShowsNothing_data() {
        // Sign-up and reset request their codes on different routes, and each row holds its own
        // route.
        QTest::addColumn<QString>("page");
        QTest::newRow("sign-up") << "signup";
        QTest::newRow("password reset") << "forgot";
    }
    void aCodeRequestFailingAfterGoingBackShowsNothing() {
        QFETCH(QString, page);
        AuthFixture f;
        f.setLanguage("en");
        // No captcha is required, so typing the phone alone is enough to send.
        f.server.model().captchaRequired = false;
        LoginScreen screen(*f.l10n, *f.auth, *f.authApi);
        screen.show();
        const bool signup = page == QLatin1String("signup");
        const QString route = signup ? QStringLiteral("/api/auth/send-otp")
                                     : QStringLiteral("/api/auth/forgot-password");
        // A 429 reply with a daily-limit error, held so the request stays open until it is
        // released.
        FakeFault refused = FakeFault::status_(
            "POST", route, 429, QByteArray("{\"error\":\"AUTH_DAILY_OTP_LIMIT_EXCEEDED\"}"));
        refused.hold = true;
        f.server.faults().add(refused);
        find<QPushButton>(&screen,
                          signup ? "login_register_button" : "login_forgot_password_button")
            ->click();
        QWidget* form = signup ? static_cast<QWidget*>(find<SignupScreen>(&screen, "SignupScreen"))
                               : find<ForgotPasswordScreen>(&screen, "ForgotPasswordScreen");
        type(form, signup ? "signup_phone_field" : "forgot_phone_field", "09120000001");
        find<QPushButton>(form, signup ? "signup_send_code_button" : "forgot_send_code_button")
            ->click();
        // Waits until the request is held, so the user goes back while it is still in flight.
        QTRY_COMPARE(f.server.heldCount(), 1);
        find<QPushButton>(form, signup ? "signup_login_button" : "forgot_back_button")->click();
        QCOMPARE(screen.page(), LoginScreen::Page::login);
        // Released only after the page switch, so the failure arrives while the login page is
        // shown.
        f.server.releaseHeld();
        QTRY_VERIFY(!f.auth->isLoading());
        // Lets any queued error handling run before the checks below.
        drainEvents();
        QVERIFY(!f.auth->error());
        QVERIFY(!find(&screen, "auth_error_box")->isVisible());
    }

    // Going to sign-up and back must keep the typed identity and the same captcha, and show no
    // error.
    void backToLoginKeepsItsState() {
        AuthFixture f;
        f.setLanguage("en");
        LoginScreen screen(*f.l10n, *f.auth, *f.authApi);
        screen.show();
        QTRY_VERIFY(screen.captchaLoader()->captcha().has_value());
        const auto id = screen.captchaLoader()->captchaId();
        type(&screen, "login_identity_field", "alice");
        find<QPushButton>(&screen, "login_register_button")->click();
        find<QPushButton>(&screen, "signup_login_button")->click();
        QCOMPARE(screen.page(), LoginScreen::Page::login);
        QCOMPARE(find<QLineEdit>(&screen, "login_identity_field")->text(), QString("alice"));
        QCOMPARE(screen.captchaLoader()->captchaId(), id);
        QVERIFY(!find(&screen, "auth_error_box")->isVisible());
    }

    // The sign-in picture is prepared on a worker for the signed-out window's size; a panel
    // that first painted at another size, its picture decoded then, shows the same picture.
    void heroPictureIsTheSamePreparedOrNot() {
        // One shot per starting size. The first grab paints the panel at its starting size, and
        // the compared grab is taken after resizing to 820x560, where the panel measures 340x558.
        QList<QImage> shots;
        for (const QSize first : {QSize(820, 560), QSize(900, 640)}) {
            AuthFixture f;
            f.setLanguage("en");
            LoginScreen screen(*f.l10n, *f.auth, *f.authApi);
            screen.resize(first);
            screen.show();
            QVERIFY(QTest::qWaitForWindowExposed(&screen));
            auto* hero = screen.findChild<QWidget*>("hero_artwork_panel");
            QVERIFY(hero);
            hero->grab();
            screen.resize(820, 560);
            // Waits for the layout to give the panel its new size before the grab that is
            // compared.
            QTRY_COMPARE(hero->size(), QSize(340, 558));
            shots << hero->grab().toImage();
        }
        QCOMPARE(shots[0], shots[1]);
        // A picture, not the plain card colour behind a missing one.
        QSet<QRgb> colours;
        // Samples every seventh pixel on both axes; more than 200 distinct colours shows a picture
        // was drawn.
        for (int y = 0; y < shots[0].height(); y += 7)
            for (int x = 0; x < shots[0].width(); x += 7) colours.insert(shots[0].pixel(x, y));
        QVERIFY2(colours.size() > 200, qPrintable(QString::number(colours.size())));
    }

    // Double-clicking the title or the hero picture must maximise the screen and restore it;
    // double-clicking a control must not.
    void doubleClickTogglesMaximized_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("title") << "login_title" << true;
        QTest::newRow("hero picture") << "hero_artwork_panel" << true;
        QTest::newRow("a control") << "login_password_mode" << false;
    }
    void doubleClickTogglesMaximized() {
        QFETCH(QString, target);
        QFETCH(bool, toggles);
        AuthFixture f;
        LoginScreen screen(*f.l10n, *f.auth, *f.authApi);
        screen.resize(820, 560);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        auto* widget = screen.findChild<QWidget*>(target);
        QVERIFY(widget);
        QTest::mouseDClick(widget, Qt::LeftButton);
        QTRY_COMPARE(screen.isMaximized(), toggles);
        // For a control, staying unmaximised is the whole check.
        if (!toggles) return;
        QTest::mouseDClick(widget, Qt::LeftButton);
        QTRY_VERIFY(!screen.isMaximized());
    }

    // Each language at 820x560 and at 1280x720.
    void screenshots_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::newRow("en-820") << "en" << QSize(820, 560);
        QTest::newRow("fa-820") << "fa" << QSize(820, 560);
        QTest::newRow("en-1280") << "en" << QSize(1280, 720);
        QTest::newRow("fa-1280") << "fa" << QSize(1280, 720);
    }
    // Walks the pages in order and saves a checked shot at each: login, login with a captcha
    // error, the code step, sign-up, sign-up step 2, and reset. Each shot waits for its captcha or
    // step, so nothing is captured mid-load.
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        AuthFixture f;
        f.setLanguage(language);
        QGuiApplication::setLayoutDirection(f.l10n->textDirection());
        LoginScreen screen(*f.l10n, *f.auth, *f.authApi);
        screen.resize(size);
        screen.show();
        QTRY_VERIFY(screen.captchaLoader()->captcha().has_value());
        type(&screen, "login_password_field", "secret");
        const QString suffix =
            QStringLiteral("%1-%2x%3").arg(language).arg(size.width()).arg(size.height());
        saveShot(&screen, "login-" + suffix);
        QTest::keyClicks(captchaAnswer(&screen), "wrong");
        find<QPushButton>(&screen, "login_button")->click();
        QTRY_VERIFY(find(&screen, "auth_error_box")->isVisible());
        // Waits for the new captcha after the error, so the shot shows it with an empty answer.
        QTRY_VERIFY(captchaAnswer(&screen)->text().isEmpty());
        QTRY_VERIFY(screen.captchaLoader()->captchaId().has_value());
        saveShot(&screen, "login-error-" + suffix);
        find<QPushButton>(&screen, "login_otp_mode")->click();
        type(&screen, "login_phone_field", "09120000001");
        QTest::keyClicks(captchaAnswer(&screen),
                         f.server.model().captchaAnswer(*screen.captchaLoader()->captchaId()));
        find<QPushButton>(&screen, "login_send_code_button")->click();
        QTRY_VERIFY(screen.otpSent());
        saveShot(&screen, "code-" + suffix);
        find<QPushButton>(&screen, "login_register_button")->click();
        QTRY_VERIFY(
            find<SignupScreen>(&screen, "SignupScreen")->captchaLoader()->captcha().has_value());
        saveShot(&screen, "signup-" + suffix);
        auto* signup = find<SignupScreen>(&screen, "SignupScreen");
        type(signup, "signup_phone_field", "09125550000");
        QTest::keyClicks(captchaAnswer(signup),
                         f.server.model().captchaAnswer(*signup->captchaLoader()->captchaId()));
        find<QPushButton>(signup, "signup_send_code_button")->click();
        QTRY_COMPARE(signup->step(), 2);
        saveShot(&screen, "signup-step2-" + suffix);
        // Back to the login page first, because the reset page is opened from there.
        find<QPushButton>(&screen, "signup_login_button")->click();
        find<QPushButton>(&screen, "login_forgot_password_button")->click();
        QTRY_VERIFY(find<ForgotPasswordScreen>(&screen, "ForgotPasswordScreen")
                        ->captchaLoader()
                        ->captcha()
                        .has_value());
        saveShot(&screen, "reset-" + suffix);
    }
};

DUNAP_TEST_MAIN(TestAuthScreens)
#include "tst_auth_screens.moc"
