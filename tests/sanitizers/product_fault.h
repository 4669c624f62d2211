#pragma once

// Compiled like the product code (instrumented), unlike the tests that call it.
namespace ProductFault {
// Reads one element past the end of a heap block of `size` ints.
int readPastEnd(int size);
// Adds one to `value` as a signed int.
int addOne(int value);
}  // namespace ProductFault
