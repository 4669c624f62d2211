/*
 * Keeps injectable faults in insertion order under ids that only grow. Each request is checked
 * against them in order, and a fault with a positive count uses one per match and disappears when
 * it reaches zero.
 */
#include "fake_backend/fake_faults.h"

FakeFault FakeFault::status_(const QByteArray& method, const QString& path, int status,
                             const QByteArray& body) {
    FakeFault fault;
    fault.method = method;
    fault.path = path;
    fault.status = status;
    fault.body = body;
    return fault;
}

int FakeFaultTable::add(FakeFault fault) {
    const int id = _nextId++;
    _entries.append({id, std::move(fault)});
    return id;
}

void FakeFaultTable::remove(int id) {
    _entries.removeIf([id](const Entry& e) { return e.id == id; });
}

void FakeFaultTable::clear() {
    _entries.clear();
}

std::optional<FakeFault> FakeFaultTable::take(const FakeRequest& request) {
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        FakeFault& fault = it->fault;
        // An empty method matches any method. The path may equal either the matched route pattern
        // or the concrete encoded path.
        if (!fault.method.isEmpty() && fault.method != request.method) continue;
        if (fault.path != request.route && fault.path != request.path) continue;
        FakeFault taken = fault;
        // Only positive counts are decremented. Erasing here is harmless because the loop returns
        // straight away.
        if (fault.times > 0 && --fault.times == 0) _entries.erase(it);
        return taken;
    }
    return std::nullopt;
}
