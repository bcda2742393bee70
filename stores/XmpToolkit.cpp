#define LOG_TAG "Parallaxor/XmpToolkit"

#include "stores/XmpToolkit.h"

#include <exempi/xmp.h>
#include <exempi/xmperrors.h>

#include <pthread.h>

#include <mutex>

#include "stores/Namespaces.h"
#include "platform/ForkSafety.h"
#include "platform/Log.h"

#ifndef PARALLAXOR_REFOCUS_NS
#error "PARALLAXOR_REFOCUS_NS must name the refocus schema's namespace URI"
#endif
#ifndef PARALLAXOR_SEGMENT_NS
#error "PARALLAXOR_SEGMENT_NS must name the segment schema's namespace URI"
#endif

namespace stereo {

namespace {

// A second thread that arrives during the start blocks in call_once until start() has returned, so
// it never reads gStarted half-way. That is why the bool needs neither a lock nor an atomic.
std::once_flag gStartOnce;
bool gStarted = false;  // written once under gStartOnce, read after it

// Serialises the counted start calls: the toolkit's own count is not guarded.
std::mutex& countMutex() {
  static parallaxor::platform::ForkHeldMutex m(parallaxor::platform::ForkRank::XmpToolkit);
  return m.get();
}

// A namespace that cannot be registered is logged and passed over. It does not stop the loop or
// make the start fail.
void registerKnownNamespaces() {
  XmpString registered;
  for (const XmpToolkit::Namespace& ns : XmpToolkit::knownNamespaces()) {
    // A false result has two meanings, told apart by the error id: non-zero is a toolkit error,
    // and zero means that another prefix is in force, which the call has written to registered.
    if (xmp_register_namespace(ns.uri.c_str(), ns.prefix.c_str(), registered.get())) continue;
    const int id = xmp_get_error();
    if (id != 0) {
      ALOGE("<acquire> Caught XMP_Error %d : %s\n, nameSpace = %s, prefix = %s", id,
            XmpToolkit::errorName(id), ns.uri.c_str(), ns.prefix.c_str());
    } else {
      // Someone in the process registered this URI (or prefix) first; lookups still work.
      ALOGW("<acquire> %s is registered with prefix %s, not %s", ns.uri.c_str(), registered.data(),
            ns.prefix.c_str());
    }
  }
}

void start() {
  // call_once counts this plain return as done, so a refused start is not tried again: every later
  // acquire() returns false.
  if (!xmp_init()) {
    ALOGE("<acquire> toolkit start refused, error %d", xmp_get_error());
    return;
  }
  // Must follow xmp_init(), and must precede gStarted so that a true flag implies the namespaces
  // have been offered.
  registerKnownNamespaces();
  gStarted = true;
}

void initCallLock(pthread_rwlock_t* lock) {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(lock, &attr);
  pthread_rwlockattr_destroy(&attr);
}

// Shared by the calls into the toolkit, taken whole before a fork. A waiting fork goes first,
// so that threads that keep calling do not hold it off; nested calls never wait (tCallDepth).
pthread_rwlock_t& callLock() {
  static pthread_rwlock_t* lock = [] {
    auto* made = new pthread_rwlock_t;
    initCallLock(made);
    // The child's thread is not the one that took the lock, which an unlock would check: the
    // child starts from a new one (nothing else is inside the toolkit there).
    parallaxor::platform::holdAcrossFork(parallaxor::platform::ForkRank::XmpCalls,
                                         {[made] { pthread_rwlock_wrlock(made); },
                                          [made] { pthread_rwlock_unlock(made); },
                                          [made] { initCallLock(made); }});
    return made;
  }();
  return *lock;
}

// This thread's open ToolkitCalls.
thread_local int tCallDepth = 0;

const bool kBuiltBeforeFork = parallaxor::platform::buildBeforeFork([] {
  callLock();
  countMutex();
  XmpToolkit::knownNamespaces();
});

}  // namespace

ToolkitCall::ToolkitCall() {
  if (tCallDepth++ == 0) pthread_rwlock_rdlock(&callLock());
}

ToolkitCall::~ToolkitCall() {
  if (--tCallDepth == 0) pthread_rwlock_unlock(&callLock());
}

bool XmpToolkit::acquire() {
  ToolkitCall call;
  bool firstCall = false;
  std::call_once(gStartOnce, [&firstCall] {
    std::lock_guard<std::mutex> lock(countMutex());
    firstCall = true;
    start();
  });
  if (!gStarted) return false;
  if (firstCall) return true;
  std::lock_guard<std::mutex> lock(countMutex());
  return xmp_init();
}

const std::vector<XmpToolkit::Namespace>& XmpToolkit::knownNamespaces() {
  // The face and focus struct fields live in namespaces whose URI is their prefix.
  static const std::vector<Namespace> namespaces = {
      {ns::kRefocus.uri, ns::kRefocus.prefix},
      {ns::kSegment.uri, ns::kSegment.prefix},
      {ns::kGDepth.uri, ns::kGDepth.prefix},
      {ns::kGImage.uri, ns::kGImage.prefix},
      {ns::kGFocus.uri, ns::kGFocus.prefix},
      {ns::kXmpNote.uri, ns::kXmpNote.prefix},
      {"FD", "FD"},
      {"FOC", "FOC"},
  };
  return namespaces;
}

bool XmpToolkit::prefixOf(const std::string& uri, std::string* prefix) {
  ToolkitCall call;
  XmpString found;
  if (!xmp_namespace_prefix(uri.c_str(), found.get())) return false;
  std::string text = found.str();
  if (text.empty()) return false;
  if (text.back() != ':') text.push_back(':');
  if (prefix != nullptr) *prefix = text;
  return true;
}

const char* XmpToolkit::errorName(int id) {
  // clang-format off
  static const struct { int id; const char* name; } NAMES[] = {
      {XMPErr_Unknown, "XMPErr_Unknown"},
      {XMPErr_TBD, "XMPErr_TBD"},
      {XMPErr_Unavailable, "XMPErr_Unavailable"},
      {XMPErr_BadObject, "XMPErr_BadObject"},
      {XMPErr_BadParam, "XMPErr_BadParam"},
      {XMPErr_BadValue, "XMPErr_BadValue"},
      {XMPErr_AssertFailure, "XMPErr_AssertFailure"},
      {XMPErr_EnforceFailure, "XMPErr_EnforceFailure"},
      {XMPErr_Unimplemented, "XMPErr_Unimplemented"},
      {XMPErr_InternalFailure, "XMPErr_InternalFailure"},
      {XMPErr_Deprecated, "XMPErr_Deprecated"},
      {XMPErr_ExternalFailure, "XMPErr_ExternalFailure"},
      {XMPErr_UserAbort, "XMPErr_UserAbort"},
      {XMPErr_StdException, "XMPErr_StdException"},
      {XMPErr_UnknownException, "XMPErr_UnknownException"},
      {XMPErr_NoMemory, "XMPErr_NoMemory"},
      {XMPErr_BadSchema, "XMPErr_BadSchema"},
      {XMPErr_BadXPath, "XMPErr_BadXPath"},
      {XMPErr_BadOptions, "XMPErr_BadOptions"},
      {XMPErr_BadIndex, "XMPErr_BadIndex"},
      {XMPErr_BadIterPosition, "XMPErr_BadIterPosition"},
      {XMPErr_BadParse, "XMPErr_BadParse"},
      {XMPErr_BadSerialize, "XMPErr_BadSerialize"},
      {XMPErr_BadFileFormat, "XMPErr_BadFileFormat"},
      {XMPErr_NoFileHandler, "XMPErr_NoFileHandler"},
      {XMPErr_TooLargeForJPEG, "XMPErr_TooLargeForJPEG"},
      {XMPErr_BadXML, "XMPErr_BadXML"},
      {XMPErr_BadRDF, "XMPErr_BadRDF"},
      {XMPErr_BadXMP, "XMPErr_BadXMP"},
      {XMPErr_EmptyIterator, "XMPErr_EmptyIterator"},
      {XMPErr_BadUnicode, "XMPErr_BadUnicode"},
      {XMPErr_BadTIFF, "XMPErr_BadTIFF"},
      {XMPErr_BadJPEG, "XMPErr_BadJPEG"},
      {XMPErr_BadPSD, "XMPErr_BadPSD"},
      {XMPErr_BadPSIR, "XMPErr_BadPSIR"},
      {XMPErr_BadIPTC, "XMPErr_BadIPTC"},
      {XMPErr_BadMPEG, "XMPErr_BadMPEG"},
  };
  // clang-format on
  for (const auto& entry : NAMES) {
    // Names are string literals in a static table, so the returned pointer stays valid for the
    // life of the process.
    if (entry.id == id) return entry.name;
  }
  return "unknown XMP error";
}

}  // namespace stereo
