// A library with one thread-local pointer, loaded with dlopen by tst_dynamic_tls: its block of
// thread-local storage is allocated with malloc on each thread's first access, as that of any
// library loaded at run time (libjpeg's, behind Qt's image plugin).
namespace {
thread_local void* slot = nullptr;
}

extern "C" [[gnu::visibility("default")]] void** dunapDynamicTlsSlot() {
    return &slot;
}
