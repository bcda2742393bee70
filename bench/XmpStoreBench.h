// Benchmarks of the XMP store alone: hostile packets at and past the check's limits, and the
// base64 codec against nettle's.
#pragma once

namespace bench {

// smoke: one iteration each.
void registerXmpStoreBenchmarks(bool smoke);

}  // namespace bench
