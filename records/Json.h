// The RapidJSON types the library and the tool use, over an allocator that throws.
//
// RapidJSON's own allocator returns null when memory runs out, and RapidJSON then writes through
// that null (a parse of a large configuration under a memory limit ended in SIGSEGV). This one
// throws std::bad_alloc instead, which the facade's entry points and the tool's commands turn
// into a failed operation. RapidJSON's parse and its writers unwind cleanly: their stacks and
// pools free themselves in their destructors.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <new>

namespace stereo {

class JsonAllocator {
 public:
  static const bool kNeedFree = true;
  void* Malloc(size_t size) {
    if (size == 0) return nullptr;
    void* p = std::malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  void* Realloc(void* original, size_t /*originalSize*/, size_t newSize) {
    if (newSize == 0) {
      std::free(original);
      return nullptr;
    }
    void* p = std::realloc(original, newSize);
    if (p == nullptr) throw std::bad_alloc();  // `original` stays with its owner, who frees it
    return p;
  }
  static void Free(void* p) { std::free(p); }
};

using JsonDocument =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<JsonAllocator>,
                               JsonAllocator>;
using JsonValue = JsonDocument::ValueType;
using JsonStringBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, JsonAllocator>;
using JsonCompactWriter =
    rapidjson::Writer<JsonStringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator>;
using JsonPrettyWriter =
    rapidjson::PrettyWriter<JsonStringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator>;

}  // namespace stereo
