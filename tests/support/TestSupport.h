// Shared fixtures for the tests: real JPEG bytes from libjpeg-turbo, segment splicing, a log
// capture that sees the library's own lines, and a temporary directory.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "StereoBuffer.h"

namespace testsupport {

using stereo::Bytes;

// A width x height RGB picture with a recognisable pattern (seeded), encoded by libjpeg-turbo.
// The result is SOI, APP0 (JFIF), DQT, SOF0, DHT, SOS ... EOI.
Bytes makeJpeg(int width, int height, int seed = 0, int quality = 90);
// Decodes a JPEG with libjpeg-turbo into packed RGB; empty on failure.
Bytes decodeJpeg(const Bytes& jpeg, int* width = nullptr, int* height = nullptr);

// One marker segment: marker, big-endian length (payload + 2), payload.
Bytes segment(int marker, const Bytes& payload);
Bytes bytesOf(const std::string& text);
// Inserts segments right behind SOI.
Bytes insertAfterSoi(const Bytes& jpeg, const std::vector<Bytes>& segments);
// Drops APP0..APP15 segments in front of the first non-APP segment (keeps SOI and the rest).
Bytes stripAppSegments(const Bytes& jpeg);
// An Exif APP1 segment with a minimal TIFF header.
Bytes exifSegment();
// The APP1 segment of a standard XMP packet.
Bytes standardXmpSegment(const std::string& packet);
// The packet as extended XMP chunks of the given GUID, each in one full APP1 segment.
std::vector<Bytes> extendedXmpSegments(const std::string& guid, const std::string& packet);

// An 8-bit grey PNG of width x height pixels (the library's encoder); pattern bytes when no
// pixels are given.
Bytes greyPng(int width, int height, const Bytes& pixels = Bytes());

// size pseudo-random bytes (xorshift), different for each seed.
Bytes pattern(size_t size, uint32_t seed);
// pattern() behind the eight-byte PNG signature: stands for an encoded depth map where only
// its label matters (GDepth "Mime" image/png).
Bytes pngSigned(size_t size, uint32_t seed);

// Sets the GDepth switch for a scope and restores it afterwards.
class GDepthSwitch {
 public:
  explicit GDepthSwitch(bool on);
  ~GDepthSwitch();
  GDepthSwitch(const GDepthSwitch&) = delete;
  GDepthSwitch& operator=(const GDepthSwitch&) = delete;

 private:
  bool mOld;
};

stereo::StereoBuffer view(Bytes& bytes);
Bytes copyOf(const stereo::StereoBuffer& buffer);

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
bool fileExists(const std::string& path);
// The value of a file's extended attribute (at most 256 bytes), or "(none)".
std::string extendedAttribute(const std::string& path, const std::string& name);

// Runs fn in a forked child and returns its exit code (fn's result, 0..255), or -1 when the
// child died by a signal: SIGALRM after timeoutSeconds turns a hang into a failure.
int runInChild(const std::function<int()>& fn, unsigned timeoutSeconds = 30);
// Runs fn in a child process without root rights (as nobody when the tests run as root), so
// that permission checks apply. Returns fn's result, or -1 when the child could not drop its
// rights or died.
int runUnprivileged(const std::function<int()>& fn);

// A fresh directory under the system temporary directory, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return mPath; }
  std::string file(const std::string& name) const { return mPath + "/" + name; }

 private:
  std::string mPath;
};

struct LogLine {
  int prio;
  std::string tag;
  std::string message;
};

// Installs a log sink for its lifetime and keeps every line.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogLine> lines() const;
  bool contains(const std::string& message) const;
  bool containsWithPrio(int prio, const std::string& message) const;
  bool containsSubstring(const std::string& part) const;
  // The messages logged at prio or above, in order.
  std::vector<std::string> messagesFrom(int prio) const;
  size_t count(const std::string& message) const;
  void clear();

 private:
  mutable std::mutex mMutex;
  std::vector<LogLine> mLines;
};

}  // namespace testsupport
