// Cutting large values out of a packet never changes what it means: for any packet, the
// properties and values XmpMeta reads (cut, then parsed) are those the toolkit reads from the
// whole text, and the packet is refused by both or by neither.
//
// Input: a packet in which each byte 0x02 followed by a selector byte stands for a run of at
// least 16 KiB of base64 (plain; in lines of 60, 76 or 4 ending in "\n", "\r\n" or blanks; with
// padding in the middle; with one character that is not base64): a fuzzer could not type such
// runs itself.
#include <exempi/xmp.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "bytes/Base64.h"
#include "stores/PacketScan.h"
#include "stores/XmpMeta.h"
#include "stores/XmpToolkit.h"

using namespace stereo;
using fuzzsupport::check;

namespace {

std::string longRun(uint8_t selector) {
  const size_t bytes = PacketScan::MIN_CUT_SIZE / 4 * 3 + (selector & 0x0F) * 37;
  const fuzzsupport::Bytes data = fuzzsupport::pattern(bytes, selector);
  const std::string flat = Base64::encode(data.data(), data.size());
  const char* breaks[] = {"", "\n", "\r\n", " ", "\n   ", "\t", "\r", "\n"};
  const std::string lineBreak = breaks[(selector >> 4) & 7];
  const size_t width = (selector & 0x80) ? 76 : ((selector & 0x0F) == 0x0C ? 4 : 60);
  std::string run;
  if (lineBreak.empty()) {
    run = flat;
  } else {
    for (size_t i = 0; i < flat.size(); i += width) run += flat.substr(i, width) + lineBreak;
  }
  if ((selector & 0x0F) == 0x0F) run[run.size() / 2] = '!';
  if ((selector & 0x0F) == 0x0D) run[run.size() / 3] = '=';
  if ((selector & 0x0F) == 0x0E) run = lineBreak + run;
  return run;
}

std::string expand(const uint8_t* data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0x02 && size - i >= 2) {
      text += longRun(data[i + 1]);
      ++i;
    } else {
      text.push_back(static_cast<char>(data[i]));
    }
  }
  return text;
}

struct Node {
  std::string schema, path, value;
  uint32_t options;
  bool operator==(const Node& o) const {
    return schema == o.schema && path == o.path && value == o.value && options == o.options;
  }
};

// The toolkit's own reading of the whole text, after the same refusals.
bool plainParse(const std::string& text, std::vector<Node>* nodes) {
  PacketScan scan(text.data(), text.size(), false);
  if (scan.refusal() != nullptr) return false;
  if (scan.size() == 0) return true;
  XmpPtr meta = xmp_new_empty();
  if (meta == nullptr) return false;
  const bool parsed = xmp_parse(meta, scan.data(), scan.size());
  if (parsed) {
    XmpIteratorPtr it = xmp_iterator_new(meta, "", "", XMP_ITER_PROPERTIES);
    XmpString schema, path, value;
    uint32_t options = 0;
    while (it != nullptr &&
           xmp_iterator_next(it, schema.get(), path.get(), value.get(), &options)) {
      if (path.size() == 0) continue;
      nodes->push_back(Node{schema.str(), path.str(), value.str(), options});
    }
    if (it != nullptr) xmp_iterator_free(it);
  }
  xmp_free(meta);
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::quietLogs();
  XmpToolkit::acquire();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text = expand(data, size);
  std::vector<Node> plain;
  const bool plainOk = plainParse(text, &plain);

  Result<XmpMeta> parsed = XmpMeta::parseText(text.data(), static_cast<int>(text.size()));
  check(parsed.isOk() == plainOk, "cutting changed whether the packet parses");
  if (!plainOk) return 0;
  const XmpMeta& meta = *parsed;
  std::vector<Node> cut;
  for (const XmpMeta::Property& p : meta.properties()) {
    cut.push_back(Node{p.schema, p.path, p.value, p.options});
  }
  check(cut == plain, "cutting changed a property or a value");

  // Every value written back parses again to the same properties; base64 in lines comes back as
  // one line, so compare without white space.
  Result<std::string> serialized = meta.serialize();
  if (!serialized.isOk() || serialized->empty()) return 0;
  const std::string& written = *serialized;
  Result<XmpMeta> again = XmpMeta::parseText(written.data(), static_cast<int>(written.size()));
  check(again.isOk(), "a serialised packet with cut values does not parse");
  const std::vector<XmpMeta::Property> back = again->properties();
  check(back.size() == cut.size(), "serialising lost or added a property");
  auto squeeze = [](std::string s) {
    std::string out;
    for (char c : s) {
      if (!Base64::isWhitespace(c)) out.push_back(c);
    }
    return out;
  };
  for (size_t i = 0; i < back.size() && i < cut.size(); ++i) {
    check(back[i].path == cut[i].path, "serialising changed a property's path");
    check(back[i].value == cut[i].value || squeeze(back[i].value) == squeeze(cut[i].value),
          "serialising changed a value beyond its white space");
  }
  return 0;
}
