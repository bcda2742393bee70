/*
 * Supplies the shared tools of the tests: deterministic JPEG and byte fixtures, JPEG segment
 * editing, file access, child processes and log capture. Fixtures depend on their arguments and a
 * seed alone, so a test can rebuild the expected bytes instead of storing them. The segment
 * builders return complete marker segments, ready for insertAfterSoi to place in a JPEG.
 * GDepthSwitch, TempDir and LogCapture change state outside themselves in the constructor and undo
 * it in the destructor, so their scope decides how long the change lasts.
 */
#include "base/Switches.h"
#include "support/TestSupport.h"

#include <sys/wait.h>
#include <turbojpeg.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "format/Layout.h"
#include "platform/Log.h"
#include "bytes/Utils.h"

namespace testsupport {

// Red rises from left to right, green from top to bottom, and blue is a checkerboard of 8-pixel
// squares. The seed shifts the channels, and the casts wrap modulo 256: at the right edge with
// seed 1, red is 255 + 37 = 292, stored as 36.
Bytes makeJpeg(int width, int height, int seed, int quality) {
  Bytes rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // A width of 1 would divide by zero here, so the divisor falls back to 1; the height is
      // handled alike.
      p[0] = static_cast<uint8_t>((x * 255) / (width > 1 ? width - 1 : 1) + seed * 37);
      p[1] = static_cast<uint8_t>((y * 255) / (height > 1 ? height - 1 : 1) + seed * 11);
      p[2] = static_cast<uint8_t>(((x / 8 + y / 8) % 2) * 200 + seed * 5);
    }
  }
  tjhandle handle = tjInitCompress();
  if (handle == nullptr) throw std::runtime_error("tjInitCompress failed");
  // A null pointer makes TurboJPEG allocate the output itself, which is why it is released with
  // tjFree after the copy.
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  int rc = tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &outSize, TJSAMP_420,
                       quality, TJFLAG_ACCURATEDCT);
  tjDestroy(handle);
  if (rc != 0) throw std::runtime_error("tjCompress2 failed");
  Bytes jpeg(out, out + outSize);
  tjFree(out);
  return jpeg;
}

// Returns tightly packed RGB, three bytes per pixel, or an empty vector when the header or the
// image can't be decoded. The size outputs may be null and are written on success alone.
Bytes decodeJpeg(const Bytes& jpeg, int* widthOut, int* heightOut) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return {};
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsamp,
                          &colorspace) != 0) {
    tjDestroy(handle);
    return {};
  }
  Bytes rgb(static_cast<size_t>(width) * height * 3);
  if (tjDecompress2(handle, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB,
                    TJFLAG_ACCURATEDCT) != 0) {
    tjDestroy(handle);
    return {};
  }
  tjDestroy(handle);
  if (widthOut) *widthOut = width;
  if (heightOut) *heightOut = height;
  return rgb;
}

// The big-endian length counts its own two bytes but not the marker, so a 20-byte payload gives 00
// 16 (22). The field has 16 bits, which limits the payload to 65533 bytes.
Bytes segment(int marker, const Bytes& payload) {
  Bytes s;
  const size_t length = payload.size() + 2;
  s.push_back(static_cast<uint8_t>(marker >> 8));
  s.push_back(static_cast<uint8_t>(marker & 0xFF));
  s.push_back(static_cast<uint8_t>((length >> 8) & 0xFF));
  s.push_back(static_cast<uint8_t>(length & 0xFF));
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Takes the first two bytes as the SOI without checking them, so the input needs at least two. The
// segments keep their order and land before those already present.
Bytes insertAfterSoi(const Bytes& jpeg, const std::vector<Bytes>& segments) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Drops the unbroken run of APP0 to APP15 segments behind the SOI. The walk stops at the first
// other marker, so an APP segment further on stays.
Bytes stripAppSegments(const Bytes& jpeg) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] >= 0xE0 &&
         jpeg[pos + 1] <= 0xEF) {
    const size_t length = (static_cast<size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
    pos += 2 + length;
  }
  out.insert(out.end(), jpeg.begin() + static_cast<long>(pos), jpeg.end());
  return out;
}

Bytes exifSegment() {
  // "Exif\0\0" and a little-endian TIFF header with an empty IFD0.
  Bytes payload = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return segment(0xFFE1, payload);
}

// Begins like a PNG but continues with noise, which suits code that looks at the signature without
// decoding. A size below 8 gets just the part of the signature that fits.
Bytes pngSigned(size_t size, uint32_t seed) {
  static const uint8_t SIGNATURE[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes bytes = pattern(size, seed);
  std::copy(SIGNATURE, SIGNATURE + std::min(sizeof(SIGNATURE), size), bytes.begin());
  return bytes;
}

// A zero byte separates the signature from the packet. The packet must fit into one segment
// together with them.
Bytes standardXmpSegment(const std::string& packet) {
  Bytes payload = bytesOf(stereo::layout::kStandardXmpSignature);
  payload.push_back(0);
  payload.insert(payload.end(), packet.begin(), packet.end());
  return segment(stereo::layout::kApp1, payload);
}

// Cuts the packet into chunks, repeating the signature, the GUID and the full packet size in front
// of each, followed by the chunk's own offset. A packet of two and a half chunks gives three
// segments, the last one shorter; an empty packet gives none.
std::vector<Bytes> extendedXmpSegments(const std::string& guid, const std::string& packet) {
  auto putU32 = [](Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  };
  std::vector<Bytes> segments;
  const size_t perChunk =
      static_cast<size_t>(stereo::layout::kExtendedChunkDataBytes);
  for (size_t offset = 0; offset < packet.size(); offset += perChunk) {
    Bytes payload = bytesOf(stereo::layout::kExtendedXmpSignature);
    payload.push_back(0);
    payload.insert(payload.end(), guid.begin(), guid.end());
    putU32(payload, static_cast<uint32_t>(packet.size()));
    putU32(payload, static_cast<uint32_t>(offset));
    const size_t n = std::min(perChunk, packet.size() - offset);
    payload.insert(payload.end(), packet.begin() + static_cast<long>(offset),
                   packet.begin() + static_cast<long>(offset + n));
    segments.push_back(segment(stereo::layout::kApp1, payload));
  }
  return segments;
}

// An xorshift generator: the same seed gives the same bytes, and a longer result starts with the
// shorter one.
Bytes pattern(size_t size, uint32_t seed) {
  Bytes bytes(size);
  // The + 1 gives seed 0 a nonzero start, because xorshift would stay at zero and produce nothing
  // but zero bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

// Reads the current setting before changing it, so that the destructor can restore it and nested
// switches unwind in order.
GDepthSwitch::GDepthSwitch(bool on) : mOld(stereo::gdepthEnabled()) {
  stereo::setGdepthEnabled(on);
}

GDepthSwitch::~GDepthSwitch() { stereo::setGdepthEnabled(mOld); }

// Borrows the vector's memory without copying. The view is valid until the vector is resized or
// destroyed, and writes through it change the vector.
stereo::StereoBuffer view(Bytes& bytes) {
  stereo::StereoBuffer b;
  b.data = bytes.empty() ? nullptr : bytes.data();
  b.size = static_cast<uint32_t>(bytes.size());
  return b;
}

Bytes copyOf(const stereo::StereoBuffer& buffer) {
  if (buffer.data == nullptr || buffer.size == 0) return {};
  return Bytes(buffer.data, buffer.data + buffer.size);
}

// A file that can't be opened gives an empty result, just as an empty file does; fileExists tells
// them apart.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Returns "(none)" on any failure, which includes a missing attribute and a value longer than 256
// bytes.
std::string extendedAttribute(const std::string& path, const std::string& name) {
  char value[256];
  const ssize_t n = ::getxattr(path.c_str(), name.c_str(), value, sizeof(value));
  return n < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(n));
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Runs fn in a forked process, so a crash or a hang can't take the test down. The exit status
// keeps the low 8 bits of the result: 256 reads as 0 and -1 as 255. Leaving through _exit skips
// the parent's exit handlers, and whatever fn changes in memory is lost to the parent.
int runInChild(const std::function<int()>& fn, unsigned timeoutSeconds) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(timeoutSeconds);
    ::_exit(fn() & 0xFF);
  }
  int status = 0;
  // A failed fork must be caught before waitpid, where -1 would mean any child. A child ended by a
  // signal, such as the alarm at the timeout, also gives -1.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int runUnprivileged(const std::function<int()>& fn) {
  const int rc = runInChild([&] {
    // The group goes first, because once the user is no longer root the process may not change it.
    // Without root, fn runs under the current user.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 200;
    return fn();
  });
  // 200 is reserved for a failed drop of privileges, so an fn that returns 200 is reported as -1
  // too.
  return rc == 200 ? -1 : rc;
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "parallaxor-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place and so needs a writable, zero-terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  mPath = buf.data();
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing, as an exception leaving a
  // destructor would end the program.
  std::error_code ec;
  std::filesystem::remove_all(mPath, ec);
}

// The sink holds this, so the object must stay at its address while it is installed. The mutex
// lets other threads log while a test reads the lines.
LogCapture::LogCapture() {
  parallaxor::platform::setLogSink([this](int prio, const std::string& tag, const std::string& m) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back({prio, tag, m});
  });
}

LogCapture::~LogCapture() { parallaxor::platform::setLogSink(nullptr); }

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLines;
}

// Takes no lock itself: count locks mMutex, and locking a std::mutex twice from one thread is
// undefined.
bool LogCapture::contains(const std::string& message) const { return count(message) > 0; }

bool LogCapture::containsWithPrio(int prio, const std::string& message) const {
  std::lock_guard<std::mutex> lock(mMutex);
  for (const auto& l : mLines) {
    if (l.prio == prio && l.message == message) return true;
  }
  return false;
}

bool LogCapture::containsSubstring(const std::string& part) const {
  std::lock_guard<std::mutex> lock(mMutex);
  for (const auto& l : mLines) {
    if (l.message.find(part) != std::string::npos) return true;
  }
  return false;
}

// Returns the messages of at least this priority, in the order they were logged, whereas
// containsWithPrio wants the exact priority.
std::vector<std::string> LogCapture::messagesFrom(int prio) const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<std::string> messages;
  for (const auto& l : mLines) {
    if (l.prio >= prio) messages.push_back(l.message);
  }
  return messages;
}

size_t LogCapture::count(const std::string& message) const {
  std::lock_guard<std::mutex> lock(mMutex);
  size_t n = 0;
  for (const auto& l : mLines) {
    if (l.message == message) ++n;
  }
  return n;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mMutex);
  mLines.clear();
}

Bytes greyPng(int width, int height, const Bytes& pixels) {
  // Empty pixels stand for a request for noise with a fixed seed. Given pixels must hold width x
  // height bytes, and they are copied because view needs a mutable vector.
  Bytes raster = pixels.empty() ? pattern(static_cast<size_t>(width) * height, 7) : pixels;
  stereo::StereoBuffer png;
  stereo::Utils::encodeDepthToPng(view(raster), width, height, png);
  return copyOf(png);
}

}  // namespace testsupport
