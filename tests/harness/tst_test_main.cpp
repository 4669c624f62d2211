#include <QtTest>
#include <cstdio>
#include <cstdlib>

#include "support/test_environment.h"

namespace {

int liveTrackedObjects = 0;

class TrackedObject : public QObject {
  public:
    TrackedObject() { ++liveTrackedObjects; }
    ~TrackedObject() override { --liveTrackedObjects; }
};

// Runs once the test program's main has returned: an object handed to deleteLater that is
// still alive then was never deleted.
void failOnUndeletedObjects() {
    if (liveTrackedObjects == 0) return;
    std::fprintf(stderr, "FAIL: %d object(s) given to deleteLater were never deleted\n",
                 liveTrackedObjects);
    std::_Exit(1);
}

}  // namespace

// The test program's main: what the last steps of a test leave to deleteLater is deleted
// before the program ends, wherever it was posted.
class TestTestMain : public QObject {
    Q_OBJECT
  public:
    // Like a fixture member whose destructor hands its objects to deleteLater.
    ~TestTestMain() override { (new TrackedObject)->deleteLater(); }

  private slots:
    void initTestCase() { std::atexit(failOnUndeletedObjects); }

    void deleteLaterInATestFunction() {
        (new TrackedObject)->deleteLater();
        QCOMPARE(liveTrackedObjects, 1);
    }

    void cleanupTestCase() { (new TrackedObject)->deleteLater(); }
};

DUNAP_TEST_MAIN(TestTestMain)
#include "tst_test_main.moc"
