/*
 * Two out-of-line functions compiled like product code, which the sanitizer tests call to trigger
 * faults.
 */
#include "product_fault.h"

#include <memory>

namespace ProductFault {

[[gnu::noinline]] int readPastEnd(int size) {
    const auto block = std::make_unique<int[]>(size);
    return block[size];
}

[[gnu::noinline]] int addOne(int value) {
    return value + 1;
}

}  // namespace ProductFault
