#include "tools/XmpView.h"

#include <exempi/xmp.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>

namespace cli {

namespace {

// The toolkit marks schema nodes with this option bit; exempi's header names no constant for it.
constexpr uint32_t kSchemaNode = 0x80000000u;

void initToolkit() {
  static std::once_flag once;
  // Never terminated: the library shares the toolkit and keeps it for the process's life.
  std::call_once(once, [] { xmp_init(); });
}

// The toolkit prints its own parse errors on stderr; the tool reports a packet that does not
// parse in its own words, so the toolkit's line is dropped while it parses.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    std::cerr.flush();
    mSaved = ::dup(2);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (mSaved >= 0 && devNull >= 0) ::dup2(devNull, 2);
    if (devNull >= 0) ::close(devNull);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    std::cerr.flush();
    if (mSaved >= 0) {
      ::dup2(mSaved, 2);
      ::close(mSaved);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int mSaved = -1;
};

struct XmpString {
  XmpString() : ptr(xmp_string_new()) {}
  ~XmpString() { xmp_string_free(ptr); }
  XmpString(const XmpString&) = delete;
  XmpString& operator=(const XmpString&) = delete;
  std::string str() const {
    const char* text = xmp_string_cstr(ptr);
    return text == nullptr ? std::string() : std::string(text);
  }
  XmpStringPtr ptr;
};

struct Iterator {
  explicit Iterator(XmpIteratorPtr it) : ptr(it) {}
  ~Iterator() {
    if (ptr != nullptr) xmp_iterator_free(ptr);
  }
  Iterator(const Iterator&) = delete;
  Iterator& operator=(const Iterator&) = delete;
  XmpIteratorPtr ptr;
};

}  // namespace

XmpView::XmpView(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return;
  initToolkit();
  QuietStderr quiet;
  mXmp = xmp_new(reinterpret_cast<const char*>(data), size);
}

XmpView::~XmpView() {
  if (mXmp != nullptr) xmp_free(static_cast<XmpPtr>(mXmp));
}

std::vector<XmpView::Property> XmpView::properties() const {
  std::vector<Property> result;
  if (mXmp == nullptr) return result;
  Iterator it(xmp_iterator_new(static_cast<XmpPtr>(mXmp), nullptr, nullptr,
                               XMP_ITER_JUSTLEAFNODES));
  if (it.ptr == nullptr) return result;
  XmpString schema;
  XmpString name;
  XmpString value;
  uint32_t options = 0;
  while (xmp_iterator_next(it.ptr, schema.ptr, name.ptr, value.ptr, &options)) {
    if ((options & kSchemaNode) != 0) continue;
    result.push_back({name.str(), value.str()});
  }
  return result;
}

bool XmpView::get(const char* ns, const char* name, std::string& value) const {
  if (mXmp == nullptr) return false;
  XmpString text;
  uint32_t options = 0;
  if (!xmp_get_property(static_cast<XmpPtr>(mXmp), ns, name, text.ptr, &options)) return false;
  value = text.str();
  return true;
}

}  // namespace cli
