// Leaks on purpose, each function on another path, so the suite shows that the leak checker
// and its suppressions (tests/lsan.supp) still report a leak of ours: one allocated in a test
// function (called by Qt's meta-object code), in a queued call from the event loop of a
// widget application, the buffer of a Qt container (allocated inside Qt) and a text copied by
// GLib (whose allocator the suppressions name only on GLib's own one-time stacks). Each run of
// one function must end with LeakSanitizer's report of that leak; the tests match it.
#include <glib.h>
#include <QApplication>
#include <QTimer>
#include <QtTest>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Out of line and kept, so the optimiser cannot drop the allocation.
[[gnu::noinline]] void* leakCanaryAllocate(std::size_t size) {
    void* p = ::operator new(size);
    std::memset(p, 0x5A, size);
    return p;
}

volatile std::uintptr_t lastAddressSeen = 0;

void forget(const void* p) {
    // Only a masked copy survives, which the checker cannot read as a reference.
    lastAddressSeen = reinterpret_cast<std::uintptr_t>(p) ^ 0xA5A5A5A5u;
}

}  // namespace

class TestLeakCanary : public QObject {
    Q_OBJECT
  private slots:
    void leakInTestFunction() {
        forget(leakCanaryAllocate(4096));
        QVERIFY(lastAddressSeen != 0);
    }

    void leakInQueuedCall() {
        bool ran = false;
        QTimer::singleShot(0, this, [&ran] {
            forget(leakCanaryAllocate(4096));
            ran = true;
        });
        QTRY_VERIFY(ran);
    }

    void leakOfQtBuffer() {
        // The string's own block is freed without running its destructor, so what leaks is
        // the buffer Qt allocated for it.
        void* storage = ::operator new(sizeof(QString));
        const auto* text = new (storage) QString(300, QLatin1Char('x'));
        forget(text->constData());
        std::memset(storage, 0, sizeof(QString));
        ::operator delete(storage);
        QVERIFY(lastAddressSeen != 0);
    }

    void leakThroughGStrdup() {
        // As our media code would leak a text GStreamer hands out.
        forget(g_strdup("a text copied by GLib that nobody frees"));
        QVERIFY(lastAddressSeen != 0);
    }
};

QTEST_MAIN(TestLeakCanary)
#include "tst_leak_canary.moc"
