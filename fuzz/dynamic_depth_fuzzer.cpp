// A Dynamic Depth photo of any shape: reading its container never leaves the file; a container
// found valid lists items that lie inside the file end to end; converting the photo either way
// fails cleanly or gives a photo whose own container reads as the conversion meant it.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "FuzzSupport.h"
#include "Parallaxor.h"
#include "facade/DynamicDepthExport.h"
#include "container/DynamicDepthRead.h"
#include "format/DynamicDepth.h"

using namespace stereo;
using fuzzsupport::Bytes;
using fuzzsupport::check;
using fuzzsupport::fail;
using fuzzsupport::touch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzzsupport::quietLogs(), true);
  (void)quiet;
  android::sp<Parallaxor> px = new Parallaxor();  // frees the pool's buffers at the end
  Bytes file(data, data + size);
  const StereoBuffer view = fuzzsupport::view(file);

  const dd::Container c = dd::readContainer(view);
  if (c.valid()) {
    check(c.primaryEnd <= size, "primary image ends past the file");
    for (size_t k = 1; k < c.items.size(); ++k) {
      const dd::Item& item = c.items[k];
      check(item.offset >= c.primaryEnd && item.offset <= size && item.length <= size - item.offset,
            "a valid container's item lies outside the file");
      touch(dd::itemBytes(view, item));
    }
    // Unlisted bytes may follow the items (another writer's trailer, counted on from the primary
    // image's end) or stand in front of them (counted back from the file's end), never both.
    const bool countedOn =
        c.items.size() > 1 && c.items[1].offset == c.primaryEnd + c.items[0].padding;
    check(c.itemsEnd() == size || countedOn,
          "a valid container's items neither end at the file's end nor start at the primary's");
    const ConversionResult back = exportGDepth(view, true);
    if (back.ok) {
      Bytes out = back.bytes;
      check(!dd::readContainer(fuzzsupport::view(out)).found, "GDepth export kept a container");
    }
  }
  for (auto profile :
       {DynamicDepthOptions::Profile::Android, DynamicDepthOptions::Profile::Lossless}) {
    DynamicDepthOptions options;
    options.profile = profile;
    const ConversionResult out = exportDynamicDepth(view, options);
    if (!out.ok) continue;
    Bytes made = out.bytes;
    const dd::Container written = dd::readContainer(fuzzsupport::view(made));
    if (!written.valid()) {
      // The reader's own words say which rule the writer broke.
      for (const dd::Finding& f : written.findings) {
        if (f.error) std::fprintf(stderr, "export's container: %s\n", f.text.c_str());
      }
      fail(written.found ? "export made an invalid container" : "export made no container");
    }
  }
  return 0;
}
