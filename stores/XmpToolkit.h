// The process-wide side of the XMP toolkit: its one-time start, the namespaces every parser
// relies on, prefix look-up and readable error names.
#pragma once

#include <exempi/xmp.h>

#include <string>
#include <vector>

#include "base/NonCopyable.h"

namespace stereo {

// Owns one toolkit string for the length of a call.
class XmpString {
 public:
  XmpString() : mString(xmp_string_new()) {}
  ~XmpString() {
    if (mString != nullptr) xmp_string_free(mString);
  }
  XmpString(const XmpString&) = delete;
  XmpString& operator=(const XmpString&) = delete;

  XmpStringPtr get() const { return mString; }
  const char* data() const { return mString != nullptr ? xmp_string_cstr(mString) : ""; }
  size_t size() const { return mString != nullptr ? xmp_string_len(mString) : 0; }
  std::string str() const { return std::string(data(), size()); }

 private:
  XmpStringPtr mString;
};

// Held for the length of each call into the toolkit (shared among threads; a nested one takes
// nothing more), so that a fork waits until no thread is inside the toolkit: the toolkit's own
// process-wide locks, held by a thread the child does not have, would stay held in the child.
class ToolkitCall : NonCopyable {
 public:
  ToolkitCall();
  ~ToolkitCall();
};

class XmpToolkit {
 public:
  struct Namespace {
    std::string uri;
    std::string prefix;
  };

  // Counts one more user of the toolkit. The first call in the process starts the toolkit and
  // registers knownNamespaces(), so that reading a photo that lacks one of these schemas is a
  // plain "not found" rather than a toolkit error. Safe from any thread; the toolkit is never
  // terminated. false when the toolkit refused to start.
  static bool acquire();

  // The namespaces of the library's own schemas, the published depth-photo schemas, the XMP
  // Note schema and the face/focus struct fields, in registration order.
  static const std::vector<Namespace>& knownNamespaces();

  // The prefix the toolkit uses for a namespace URI, with its trailing colon ("FD:").
  // false when the URI is not registered.
  static bool prefixOf(const std::string& uri, std::string* prefix);

  // A readable name for a toolkit error id, such as "XMPErr_BadXML"; never null.
  static const char* errorName(int id);
};

}  // namespace stereo
