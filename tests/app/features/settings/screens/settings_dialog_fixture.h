/*
 * Opens a SettingsDialog over a ScopeFixture's window and looks up its child widgets by object
 * name, so tests can drive the dialog without holding pointers to its parts. The constructor sizes
 * the window first, because the dialog's layout depends on that width, then opens the dialog and
 * waits until it is exposed and settled. The destructor rejects the dialog and flushes deferred
 * deletes, so the dialog is destroyed before the fixture it was built on.
 */
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <memory>

#include "app/features/user/state/scope_fixture.h"
#include "features/settings/screens/settings_dialog.h"
#include "support/fake_open_file_picker.h"

// The settings dialog opened over the fixture's window, with a scripted file picker.
struct Dialog {
    ScopeFixture& f;
    // A QPointer reads null once the dialog deletes itself on close, which tests use to check that
    // it has closed.
    QPointer<SettingsDialog> dialog;
    std::shared_ptr<FakeOpenFilePicker> picker = std::make_shared<FakeOpenFilePicker>();

    explicit Dialog(ScopeFixture& fixture, QSize window = QSize(1000, 700)) : f(fixture) {
        f.window->resize(window);
        dialog = new SettingsDialog(*f.scope, f.window.get());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFilePicker(picker);
        dialog->open();
        if (!QTest::qWaitForWindowExposed(dialog)) qWarning("settings dialog not exposed");
        ScopeFixture::settle();
    }
    ~Dialog() {
        // Rejecting closes the dialog, and WA_DeleteOnClose then schedules its deletion; flushing
        // DeferredDelete events runs that deletion now rather than after the test has ended.
        if (dialog) dialog->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    template <typename T = QWidget>
    T* part(const QString& name) const {
        return dialog->findChild<T*>(name);
    }
    QLabel* label(const QString& name) const { return part<QLabel>(name); }
    QPushButton* button(const QString& name) const { return part<QPushButton>(name); }
    QLineEdit* field(const QString& name) const { return part<QLineEdit>(name); }
    void type(const QString& name, const QString& text) const {
        // Clearing first makes the typed text replace whatever the dialog prefilled instead of
        // adding to it.
        field(name)->clear();
        QTest::keyClicks(field(name), text);
    }
    bool lineIsGreen(const QString& name) const {
        return label(name)->property("succeeded").toBool();
    }
    // The visible logout button of the current layout.
    QPushButton* logout() const {
        // More than one button can carry this name; hidden ones are skipped, and nullptr comes
        // back when none is visible to the dialog.
        for (auto* b : dialog->findChildren<QPushButton*>("settings_logout_button"))
            if (b->isVisibleTo(dialog)) return b;
        return nullptr;
    }
};
