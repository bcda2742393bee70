// Each facade read of an arbitrary file, and each facade write over an arbitrary file.
//
// The input is the file; the operation and the record to write are taken from its end (in a
// JPEG that is image data, which the library never parses). A read of a non-empty file returns
// a record whose buffers are readable. A write either leaves the file byte for byte as it was,
// or leaves a JPEG that every read accepts and from which the written values read back. No
// temporary file and no lock may be left behind.
#include <dirent.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Parallaxor.h"
#include "base/Switches.h"
#include "bytes/BufferManager.h"
#include "facade/ReadWriteLockFileUtils.h"
#include "bytes/Utils.h"

using namespace stereo;
using fuzzsupport::Bytes;
using fuzzsupport::check;
using fuzzsupport::touch;

namespace {

// Set once the directory exists; while it is empty, removeDir has nothing to do.
std::string gDir;
// The one photo path that all runs share; each run overwrites the file before using it.
std::string gPath;

void removeDir() {
  if (gDir.empty()) return;
  DIR* dir = opendir(gDir.c_str());
  if (dir != nullptr) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") std::remove((gDir + "/" + name).c_str());
    }
    closedir(dir);
  }
  // rmdir takes only an empty directory, hence the removal of the entries first. That loop goes
  // one level deep.
  rmdir(gDir.c_str());
}

std::vector<std::string> dirEntries() {
  std::vector<std::string> names;
  DIR* dir = opendir(gDir.c_str());
  // A directory that can not be opened looks the same as an empty one to the caller.
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

void writeFile(const Bytes& bytes) {
  // Truncation removes the previous run's photo, even when the new one is shorter. The stream
  // closes at the end of the function, so the bytes are in the file before the facade opens it.
  std::ofstream out(gPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that can not be opened reads as empty.
Bytes readFile() {
  std::ifstream in(gPath, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Record buffers: deterministic bytes of a size taken from the input, kept alive here.
struct Buffers {
  // The records hold only views into these vectors, so the vectors must live until the values have
  // been read back and compared.
  std::vector<std::unique_ptr<Bytes>> owned;
  StereoBuffer make(FuzzedDataProvider& p, uint32_t seed) {
    // Size 0 is allowed and gives an empty buffer, for which sameBuffer asks nothing of the read.
    const size_t size = p.ConsumeIntegralInRange<size_t>(0, 3000);
    owned.push_back(std::make_unique<Bytes>(fuzzsupport::pattern(size, seed)));
    return fuzzsupport::view(*owned.back());
  }
};

int32_t anInt(FuzzedDataProvider& p) {
  // Mostly small numbers, sometimes the extremes.
  switch (p.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return p.ConsumeIntegralInRange<int32_t>(-1, 5000);
    case 1: return p.ConsumeIntegral<int32_t>();
    default: return p.ConsumeIntegralInRange<int32_t>(0, 255);
  }
}

void readEverything(Parallaxor& px, bool expectRecords) {
  std::unique_ptr<GoogleStereoInfo> google(px.readGoogleStereoInfo(gPath));
  std::unique_ptr<SegmentMaskInfo> mask(px.readSegmentMaskInfo(gPath));
  std::unique_ptr<StereoBufferInfo> buffer(px.readStereoBufferInfo(gPath));
  std::unique_ptr<StereoConfigInfo> config(px.readStereoConfigInfo(gPath));
  std::unique_ptr<StereoDepthInfo> depth(px.readStereoDepthInfo(gPath));
  // The five reads must agree: a mix of records and nulls makes both all and none false and so
  // fails the check in either mode.
  const bool all = google && mask && buffer && config && depth;
  const bool none = !google && !mask && !buffer && !config && !depth;
  check(expectRecords ? all : none, "a read of a non-empty file gave no record, or the reverse");
  if (!all) return;
  touch(google->clearImage);
  touch(google->depthMap);
  // The text is thrown away; the call is made so that formatting runs over whatever values the
  // file produced.
  google->toString();
  touch(mask->maskBuffer);
  mask->toString();
  touch(buffer->jpsBuffer);
  touch(buffer->maskBuffer);
  buffer->toString();
  touch(config->ldcBuffer);
  touch(config->clearImage);
  config->toString();
  touch(depth->depthBuffer);
  touch(depth->depthMap);
  touch(depth->debugBuffer);
  depth->toString();
}

// The size test comes first, so a file of 0 or 1 bytes is rejected without reading past its end.
bool startsWithSoi(const Bytes& b) { return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8; }

bool sameBuffer(const StereoBuffer& written, const StereoBuffer& read) {
  return written.isEmpty() || fuzzsupport::sameBytes(written, read);
}

void writeDepth(Parallaxor& px, FuzzedDataProvider& p, Buffers& buffers) {
  StereoDepthInfo info;
  // The fields are drawn in a fixed order from one stream. Moving a line gives saved inputs a
  // different meaning.
  info.metaBufferWidth = anInt(p);
  info.metaBufferHeight = anInt(p);
  info.touchCoordXLast = anInt(p);
  info.touchCoordYLast = anInt(p);
  info.depthOfFieldLast = anInt(p);
  info.depthBufferWidth = anInt(p);
  info.depthBufferHeight = anInt(p);
  info.depthMapWidth = anInt(p);
  info.depthMapHeight = anInt(p);
  // Each buffer has its own seed, so two stored in each other's place differ in content even at
  // equal size.
  info.depthBuffer = buffers.make(p, 1);
  info.debugBuffer = buffers.make(p, 2);
  info.depthMap = buffers.make(p, 3);
  const Bytes before = readFile();
  px.writeStereoDepthInfo(gPath, info);
  const Bytes after = readFile();
  // Whether the write took effect is judged by the file's bytes, not by the call. An unchanged
  // file passes, whether the write was refused or gave the same bytes.
  if (after == before) return;
  check(startsWithSoi(after), "a depth write left a file that is not a JPEG");
  // This must come before the read-back below: it checks that each read returns a record, so back
  // can be used without a null test.
  readEverything(px, true);
  std::unique_ptr<StereoDepthInfo> back(px.readStereoDepthInfo(gPath));
  check(back->metaBufferWidth == info.metaBufferWidth &&
            back->metaBufferHeight == info.metaBufferHeight &&
            back->touchCoordXLast == info.touchCoordXLast &&
            back->touchCoordYLast == info.touchCoordYLast &&
            back->depthOfFieldLast == info.depthOfFieldLast &&
            back->depthBufferWidth == info.depthBufferWidth &&
            back->depthBufferHeight == info.depthBufferHeight,
        "written depth values do not read back");
  check(sameBuffer(info.depthBuffer, back->depthBuffer) &&
            sameBuffer(info.debugBuffer, back->debugBuffer),
        "written depth buffers do not read back");
}

// Follows the same course as writeDepth: draw the record, write it, accept an unchanged file,
// otherwise read back. All eight numbers and the mask must then match.
void writeMask(Parallaxor& px, FuzzedDataProvider& p, Buffers& buffers) {
  SegmentMaskInfo info;
  info.maskWidth = anInt(p);
  info.maskHeight = anInt(p);
  info.segmentX = anInt(p);
  info.segmentY = anInt(p);
  info.segmentLeft = anInt(p);
  info.segmentTop = anInt(p);
  info.segmentRight = anInt(p);
  info.segmentBottom = anInt(p);
  info.maskBuffer = buffers.make(p, 4);
  const Bytes before = readFile();
  px.writeSegmentMaskInfo(gPath, info);
  const Bytes after = readFile();
  if (after == before) return;
  check(startsWithSoi(after), "a mask write left a file that is not a JPEG");
  readEverything(px, true);
  std::unique_ptr<SegmentMaskInfo> back(px.readSegmentMaskInfo(gPath));
  check(back->maskWidth == info.maskWidth && back->maskHeight == info.maskHeight &&
            back->segmentX == info.segmentX && back->segmentY == info.segmentY &&
            back->segmentLeft == info.segmentLeft && back->segmentTop == info.segmentTop &&
            back->segmentRight == info.segmentRight && back->segmentBottom == info.segmentBottom,
        "written mask values do not read back");
  check(sameBuffer(info.maskBuffer, back->maskBuffer), "written mask buffer does not read back");
}

void writeRefocus(Parallaxor& px, FuzzedDataProvider& p, Buffers& buffers, const Bytes& file) {
  // Encoded on the first call and kept for the life of the process, which saves an encoder run per
  // input.
  static Bytes* smallJpeg = new Bytes(fuzzsupport::makeJpeg(16, 16, 9));
  StereoConfigInfo info;
  info.jpsWidth = anInt(p);
  info.jpsHeight = anInt(p);
  info.maskWidth = anInt(p);
  info.maskHeight = anInt(p);
  info.posX = anInt(p);
  info.posY = anInt(p);
  info.dofLevel = anInt(p);
  info.curDac = anInt(p);
  info.maxDac = anInt(p);
  info.touchCoordX1st = anInt(p);
  // Drawn apart from the face list below, so the two may disagree, such as a count of 4 with no
  // list at all.
  info.faceCount = p.ConsumeIntegralInRange<int32_t>(-1, 4);
  info.convOffset = p.ConsumeFloatingPoint<float>();
  info.isFace = p.ConsumeBool();
  // Otherwise focusInfo is not set here, so the writer also meets records without it.
  if (p.ConsumeBool()) {
    info.focusInfo = new FocusInfo();
    info.focusInfo->focusLeft = anInt(p);
    info.focusInfo->focusType = anInt(p);
  }
  const int faces = p.ConsumeIntegralInRange<int>(0, 3);
  // With no faces the array itself is not created, rather than being created empty.
  if (faces > 0) {
    info.fdInfoArray = new std::vector<FaceDetectionInfo*>();
    for (int i = 0; i < faces; ++i) {
      auto* face = new FaceDetectionInfo();
      face->faceLeft = anInt(p);
      face->faceRip = anInt(p);
      info.fdInfoArray->push_back(face);
    }
  }
  info.ldcBuffer = buffers.make(p, 5);
  info.clearImage = buffers.make(p, 6);
  // view needs a vector it may write to and file is const, hence a copy; it lives until the
  // function returns, past the last use of image.
  Bytes ownPicture = file;
  StereoBuffer image;
  // 0 leaves the image empty, 1 gives a well-formed JPEG, and 2 gives the input file itself, which
  // need not be a JPEG.
  switch (p.ConsumeIntegralInRange<int>(0, 2)) {
    case 1: image = fuzzsupport::view(*smallJpeg); break;
    case 2: image = fuzzsupport::view(ownPicture); break;
    default: break;
  }
  const Bytes before = readFile();
  px.writeRefocusImage(gPath, info, image);
  const Bytes after = readFile();
  if (after == before) return;
  check(startsWithSoi(after), "a refocus write left a file that is not a JPEG");
  readEverything(px, true);
  std::unique_ptr<StereoConfigInfo> back(px.readStereoConfigInfo(gPath));
  check(back->jpsWidth == info.jpsWidth && back->jpsHeight == info.jpsHeight &&
            back->maskWidth == info.maskWidth && back->posX == info.posX &&
            back->dofLevel == info.dofLevel && back->curDac == info.curDac &&
            back->maxDac == info.maxDac && back->touchCoordX1st == info.touchCoordX1st,
        "written refocus values do not read back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::quietLogs();
  stereo::setBufferDumpEnabled(false);
  // Each run rewrites the photo, so the memory-backed /dev/shm is preferred where it is writable.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string dir = std::string(base) + "/parallaxor-fuzz-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable string, and gDir is
  // copied only afterwards.
  if (mkdtemp(&dir[0]) == nullptr) fuzzsupport::fail("mkdtemp failed");
  gDir = dir;
  gPath = gDir + "/photo.jpg";
  // Handlers do not run on abort, so a failed check leaves the directory and its photo on disk.
  std::atexit(removeDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider p(data, size);
  // Values 5 to 7 pick a write and the other five a read. The provider takes integers from the end
  // of the data, so the file's bytes at the front keep their positions.
  const int op = p.ConsumeIntegralInRange<int>(0, 7);
  const bool gdepth = p.ConsumeBool();
  Buffers buffers;
  // The last 64 bytes in front of the two option bytes describe the record; the rest is the file.
  const size_t fileSize = p.remaining_bytes() > 64 ? p.remaining_bytes() - 64 : 0;
  Bytes file(data, data + fileSize);
  FuzzedDataProvider record(data + fileSize, p.remaining_bytes() - fileSize);
  writeFile(file);
  // Set on every run, so the previous input's choice does not carry over.
  stereo::setGdepthEnabled(gdepth);
  {
    // The facade lives in a block of its own, so it is gone before the leak checks below, while
    // buffers outlives it.
    android::sp<Parallaxor> px = new Parallaxor();
    switch (op) {
      case 5: writeDepth(*px, record, buffers); break;
      case 6: writeMask(*px, record, buffers); break;
      case 7: writeRefocus(*px, record, buffers, file); break;
      // An empty file must give no record from any of the five reads.
      default: readEverything(*px, !file.empty()); break;
    }
  }
  check(ReadWriteLockFileUtils::lockedPathCount() == 0, "a lock was left in the table");
  const std::vector<std::string> entries = dirEntries();
  // The photo itself is the one entry allowed.
  check(entries.size() <= 1, "a temporary file was left behind");
  // Slabs are looked up by thread, so this has to run on the thread that used the facade.
  check(!BufferManager::hasSlabsForThread(gettid()), "the pool kept a slab after the facade died");
  return 0;
}
