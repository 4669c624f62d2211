// The leak checker's end-of-run scan with a live thread whose dynamic TLS block starts 16 bytes
// into a page: the sanitizer runtime of GCC 12 (and clang 14) takes such a block for an old glibc's
// and reads the heap chunk's header before it as the block's bounds, unless the test options turn
// that off (DUNAP_TEST_ASAN_OPTIONS); its tracer then crashes at exit and the run fails. The
// block holds the only reference to a heap block, which must not be reported as leaked either:
// the checker still scans dynamic TLS.
#include <dlfcn.h>
#include <unistd.h>
#include <QtTest>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "test_definitions.h"

namespace {
// Out of line, so that once it returns no frame or register of the thread holds the block.
[[gnu::noinline]] void keepOnlyIn(void** slot) {
    auto* kept = new char[64];
    std::memset(kept, 0x5A, 64);
    *slot = kept;
}

enum Outcome { Running, Elsewhere, Parked };
// Outlives the test: the parked thread may still be notifying when the test function returns.
std::atomic<int> outcome;
}  // namespace

class TestDynamicTls : public QObject {
    Q_OBJECT
  private slots:
    void exitScanWithABlockSixteenBytesIntoAPage() {
        void* module = dlopen(DUNAP_DYNAMIC_TLS_MODULE, RTLD_NOW);
        QVERIFY2(module, dlerror());
        using SlotFunction = void** (*)();
        const auto slotOf = reinterpret_cast<SlotFunction>(dlsym(module, "dunapDynamicTlsSlot"));
        QVERIFY(slotOf);

        // Each new thread's block comes from the allocator's next chunks; a thread whose block
        // is elsewhere ends, the one whose block sits at the offset stays for the exit scan.
        bool parked = false;
        int threads = 0;
        while (!parked && threads < 20000) {
            ++threads;
            outcome = Running;
            std::thread thread([slotOf] {
                void** slot = slotOf();
                if (reinterpret_cast<std::uintptr_t>(slot) % 4096 != 16) {
                    outcome = Elsewhere;
                    outcome.notify_one();
                    return;
                }
                keepOnlyIn(slot);
                outcome = Parked;
                outcome.notify_one();
                for (;;) pause();
            });
            outcome.wait(Running);
            parked = outcome == Parked;
            if (parked)
                thread.detach();
            else
                thread.join();
        }
        QVERIFY2(parked, "no thread's dynamic TLS block started 16 bytes into a page");
        qInfo("the block of thread %d starts 16 bytes into a page", threads);
    }
};

QTEST_GUILESS_MAIN(TestDynamicTls)
#include "tst_dynamic_tls.moc"
