// Starts the process-wide XMP toolkit on demand, tells it the namespaces the program uses, and
// turns its error numbers and namespace URIs into text. The first acquire starts the toolkit and
// registers the namespaces inside one call_once; later calls only add to the toolkit's start count
// under a mutex. A refused start is final: gStarted stays false and each later acquire returns
// false without another attempt.
#define LOG_TAG "Parallaxor/XmpToolkit"

#include "meta/XmpToolkit.h"

#include <exempi/xmp.h>
#include <exempi/xmperrors.h>

#include <mutex>

#include "platform/Log.h"

#ifndef PARALLAXOR_REFOCUS_NS
#error "PARALLAXOR_REFOCUS_NS must name the refocus schema's namespace URI"
#endif
#ifndef PARALLAXOR_SEGMENT_NS
#error "PARALLAXOR_SEGMENT_NS must name the segment schema's namespace URI"
#endif

namespace stereo {

namespace {

std::once_flag gStartOnce;
// A plain bool is enough because acquire reads it only after call_once has returned, which makes
// the starting thread's write visible to the others.
bool gStarted = false;  // written once under gStartOnce, read after it

// Serialises the counted start calls: the toolkit's own count is not guarded.
std::mutex& countMutex() {
  static std::mutex m;
  return m;
}

void registerKnownNamespaces() {
  XmpString registered;
  for (const XmpToolkit::Namespace& ns : XmpToolkit::knownNamespaces()) {
    // False has two meanings here: an error, or a URI that ended up with a prefix other than the
    // one asked for. The error number tells them apart, and neither stops the loop, so one refused
    // namespace does not cost the others.
    if (xmp_register_namespace(ns.uri.c_str(), ns.prefix.c_str(), registered.get())) continue;
    const int id = xmp_get_error();
    if (id != 0) {
      ALOGE("<acquire> Caught XMP_Error %d : %s\n, nameSpace = %s, prefix = %s", id,
            XmpToolkit::errorName(id), ns.uri.c_str(), ns.prefix.c_str());
    } else {
      // Someone in the process registered this URI (or prefix) first; lookups still work.
      ALOGW("<acquire> %s is registered with prefix %s, not %s", ns.uri.c_str(),
            registered.data(), ns.prefix.c_str());
    }
  }
}

void start() {
  if (!xmp_init()) {
    ALOGE("<acquire> toolkit start refused, error %d", xmp_get_error());
    return;
  }
  registerKnownNamespaces();
  // Set last, so a true value means that the namespaces have been offered for registration too.
  gStarted = true;
}

}  // namespace

bool XmpToolkit::acquire() {
  bool firstCall = false;
  std::call_once(gStartOnce, [&firstCall] {
    std::lock_guard<std::mutex> lock(countMutex());
    firstCall = true;
    start();
  });
  if (!gStarted) return false;
  // start has already called xmp_init for this caller; calling it again would count one acquire
  // twice.
  if (firstCall) return true;
  std::lock_guard<std::mutex> lock(countMutex());
  return xmp_init();
}

const std::vector<XmpToolkit::Namespace>& XmpToolkit::knownNamespaces() {
  // The face and focus struct fields live in namespaces whose URI is their prefix.
  static const std::vector<Namespace> namespaces = {
      {PARALLAXOR_REFOCUS_NS, "QavRefocus"},
      {PARALLAXOR_SEGMENT_NS, "QavSegment"},
      {"http://ns.google.com/photos/1.0/depthmap/", "GDepth"},
      {"http://ns.google.com/photos/1.0/image/", "GImage"},
      {"http://ns.google.com/photos/1.0/focus/", "GFocus"},
      {"http://ns.adobe.com/xmp/note/", "xmpNote"},
      {"FD", "FD"},
      {"FOC", "FOC"},
  };
  return namespaces;
}

// Looks the URI up in the toolkit's registry and leaves the output untouched when it is unknown. A
// null prefix turns the call into a plain test of whether the URI is registered.
bool XmpToolkit::prefixOf(const std::string& uri, std::string* prefix) {
  XmpString found;
  if (!xmp_namespace_prefix(uri.c_str(), found.get())) return false;
  std::string text = found.str();
  if (text.empty()) return false;
  // Gives the result one form whichever the toolkit returns: GDepth becomes GDepth:, and GDepth:
  // stays as it is, so a caller can append a property name directly.
  if (text.back() != ':') text.push_back(':');
  if (prefix != nullptr) *prefix = text;
  return true;
}

const char* XmpToolkit::errorName(int id) {
  switch (id) {
    case XMPErr_Unknown: return "XMPErr_Unknown";
    case XMPErr_TBD: return "XMPErr_TBD";
    case XMPErr_Unavailable: return "XMPErr_Unavailable";
    case XMPErr_BadObject: return "XMPErr_BadObject";
    case XMPErr_BadParam: return "XMPErr_BadParam";
    case XMPErr_BadValue: return "XMPErr_BadValue";
    case XMPErr_AssertFailure: return "XMPErr_AssertFailure";
    case XMPErr_EnforceFailure: return "XMPErr_EnforceFailure";
    case XMPErr_Unimplemented: return "XMPErr_Unimplemented";
    case XMPErr_InternalFailure: return "XMPErr_InternalFailure";
    case XMPErr_Deprecated: return "XMPErr_Deprecated";
    case XMPErr_ExternalFailure: return "XMPErr_ExternalFailure";
    case XMPErr_UserAbort: return "XMPErr_UserAbort";
    case XMPErr_StdException: return "XMPErr_StdException";
    case XMPErr_UnknownException: return "XMPErr_UnknownException";
    case XMPErr_NoMemory: return "XMPErr_NoMemory";
    case XMPErr_BadSchema: return "XMPErr_BadSchema";
    case XMPErr_BadXPath: return "XMPErr_BadXPath";
    case XMPErr_BadOptions: return "XMPErr_BadOptions";
    case XMPErr_BadIndex: return "XMPErr_BadIndex";
    case XMPErr_BadIterPosition: return "XMPErr_BadIterPosition";
    case XMPErr_BadParse: return "XMPErr_BadParse";
    case XMPErr_BadSerialize: return "XMPErr_BadSerialize";
    case XMPErr_BadFileFormat: return "XMPErr_BadFileFormat";
    case XMPErr_NoFileHandler: return "XMPErr_NoFileHandler";
    case XMPErr_TooLargeForJPEG: return "XMPErr_TooLargeForJPEG";
    case XMPErr_BadXML: return "XMPErr_BadXML";
    case XMPErr_BadRDF: return "XMPErr_BadRDF";
    case XMPErr_BadXMP: return "XMPErr_BadXMP";
    case XMPErr_EmptyIterator: return "XMPErr_EmptyIterator";
    case XMPErr_BadUnicode: return "XMPErr_BadUnicode";
    case XMPErr_BadTIFF: return "XMPErr_BadTIFF";
    case XMPErr_BadJPEG: return "XMPErr_BadJPEG";
    case XMPErr_BadPSD: return "XMPErr_BadPSD";
    case XMPErr_BadPSIR: return "XMPErr_BadPSIR";
    case XMPErr_BadIPTC: return "XMPErr_BadIPTC";
    case XMPErr_BadMPEG: return "XMPErr_BadMPEG";
    default: return "unknown XMP error";
  }
}

}  // namespace stereo
