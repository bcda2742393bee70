// The reason the library gave for a failed operation. The facade reports failures only by its
// log (an E line under its own tag); while a LibraryReason lives, those lines of its own thread
// are kept so the tool can say why in its one line instead of pointing at -v. The library runs
// on its caller's thread, so the jobs of a batch each see their own reasons.
#pragma once

#include <mutex>
#include <string>

namespace cli {

class LibraryReason {
 public:
  LibraryReason();
  ~LibraryReason();
  LibraryReason(const LibraryReason&) = delete;
  LibraryReason& operator=(const LibraryReason&) = delete;

  // The last error of the facade without its "<operation> " prefix, e.g. "the XMP of x.jpg
  // can not be parsed, not written"; empty when it gave none.
  std::string last() const;
  // ": <last>", or a hint to look at the log with -v when the library gave no reason.
  std::string because() const;
  void clear();

 private:
  void keep(const std::string& message);

  mutable std::mutex mMutex;
  std::string mLast;
  LibraryReason* mOuter;  // the one this thread had before
};

}  // namespace cli
