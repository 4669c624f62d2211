#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

// Points HOME and the XDG folders at a fresh temporary folder and the keychain at the
// in-memory store, so no test touches the real profile. Call before the QApplication exists.
namespace TestEnvironment {
void isolate();
QString root();
// The variables that give a process a profile of its own under `root` (HOME and the XDG
// folders, made here, and the in-memory secret store).
QList<QPair<QByteArray, QString>> profileUnder(const QString& root);
}  // namespace TestEnvironment

// QTEST_MAIN with an isolated profile. The deletes the test functions left posted run before
// the test object and the application go: an object never deleted (a network manager's reply,
// say) can keep a thread of Qt's running into the process's exit.
#define DUNAP_TEST_MAIN(TestClass)                                               \
    int main(int argc, char** argv) {                                            \
        TestEnvironment::isolate();                                              \
        QApplication app(argc, argv);                                            \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                               \
        int result = 0;                                                          \
        {                                                                        \
            TestClass tc;                                                        \
            result = QTest::qExec(&tc, argc, argv);                              \
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); \
        }                                                                        \
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);     \
        return result;                                                           \
    }
