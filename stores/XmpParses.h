// How often packets go to the XMP toolkit's parser. A read should hand each packet of the photo
// to it once: a parse of a large extended packet costs as much as the rest of the read. The
// library only counts; tests and benchmarks look.
//
//   xmp_parses::Tally tally;                      // parses counted by the packet's bytes too
//   readRecord(...);
//   EXPECT_LE(tally.of(standardPacket), 1u);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/NonCopyable.h"

namespace stereo {
namespace xmp_parses {

// Every packet handed to the toolkit's parser in this process (all threads) so far.
uint64_t total();

// While it lives, each parse is also counted under the packet's bytes (its text as given to the
// XmpMeta). One tally at a time; its counts are those of every thread.
class Tally : NonCopyable {
 public:
  Tally();
  ~Tally();

  // Parses of a packet of exactly these bytes since the tally began.
  uint64_t of(std::string_view packet) const;
  uint64_t of(const uint8_t* data, size_t size) const {
    return of(std::string_view(reinterpret_cast<const char*>(data), size));
  }
  // Parses of any packet since the tally began.
  uint64_t total() const;
};

// XmpMeta's: one packet goes to the toolkit now.
void note(const char* data, size_t length);

}  // namespace xmp_parses
}  // namespace stereo
