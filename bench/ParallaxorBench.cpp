// Benchmarks of the facade: the capture, the five reads and the three rewrites on photos of about
// 2, 12 and 48 megapixels, each with ENABLE_GDEPTH off and on, measured side by side with the
// floor of the same bytes (Floors.h). Every operation reports
//   bytes_per_second  bytes of the photo (capture: of all inputs) per second,
//   x_floor           its time over the floor's time, both summed over the same iterations,
//   pool_peak         the most bytes the pool held in slabs after one operation,
//   pool_x            pool_peak over the photo (capture: over all inputs),
//   ns_per_byte       time per byte of the photo, for the growth with size.
// The pool is released after every operation and frees are not timed, in the operation as in its
// floor. An operation that fails stops its benchmark with an error (the run then exits 1);
// times never make it fail.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Floors.h"
#include "Parallaxor.h"
#include "PhotoSet.h"
#include "Scaling.h"
#include "SectionTimes.h"
#include "ToolBatch.h"
#include "Workspace.h"
#include "XmpStoreBench.h"
#include "bytes/BufferManager.h"
#include "bytes/Utils.h"
#include "format/PackInfo.h"
#include "container/PackerManager.h"
#include "platform/Log.h"
#include "stores/XmpMeta.h"

using namespace bench;
using stereo::BufferManager;
using stereo::Parallaxor;
using stereo::StereoBuffer;

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double timed(F&& f) {
  const Clock::time_point start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The name of the benchmark running now (set by its registration), for the section report.
std::string& currentBenchmark() {
  static std::string name;
  return name;
}

void releasePool() {
  if (BufferManager::slabCount() > 0) BufferManager::releaseAll();
}


// Sums of one benchmark's iterations and the counters made from them.
struct Tally {
  double op = 0;
  double floor = 0;
  double syncedFloor = 0;
  uint64_t peak = 0;
  uint64_t bytesPerOp = 0;

  void report(benchmark::State& state, uint64_t poolBase) const {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerOp));
    if (floor > 0) state.counters["x_floor"] = op / floor;
    if (syncedFloor > 0) state.counters["x_synced_floor"] = op / syncedFloor;
    state.counters["pool_peak"] =
        benchmark::Counter(static_cast<double>(peak), benchmark::Counter::kDefaults,
                           benchmark::Counter::kIs1024);
    if (poolBase > 0) state.counters["pool_x"] = static_cast<double>(peak) / poolBase;
    if (state.iterations() > 0 && bytesPerOp > 0) {
      state.counters["ns_per_byte"] = op * 1e9 / (static_cast<double>(state.iterations()) * bytesPerOp);
    }
  }
};

// The captured photo of the benchmark's size and form, or an error already given to state.
const CapturedPhoto* capturedOrSkip(benchmark::State& state, int sizeIndex, bool gdepth) {
  const CapturedPhoto& photo = Workspace::get().captured(sizeIndex, gdepth);
  if (!photo.error.empty()) {
    state.SkipWithError(photo.error.c_str());
    return nullptr;
  }
  return &photo;
}

// ---- reads -------------------------------------------------------------------------------

// What a read must have delivered from a captured photo; null when it did.
using ReadCheck = std::function<const char*(void* record, PhotoSet& set, bool gdepth)>;

template <typename Record>
void runRead(benchmark::State& state, int sizeIndex, bool gdepth,
             Record* (Parallaxor::*read)(const std::string&), const ReadCheck& check) {
  GDepthSwitch sw(gdepth);
  const CapturedPhoto* photo = capturedOrSkip(state, sizeIndex, gdepth);
  if (photo == nullptr) return;
  PhotoSet& set = Workspace::get().set(sizeIndex);
  releasePool();
  android::sp<Parallaxor> px = new Parallaxor();
  Tally tally;
  tally.bytesPerOp = photo->size;
  for (auto _ : state) {
    const double floor = readFloorSeconds(photo->path);
    Record* record = nullptr;
    const double t = timed([&] {
      SectionTimes::get().record([&] { record = (px.get()->*read)(photo->path); });
    });
    std::unique_ptr<Record> owned(record);
    const char* error = record == nullptr ? "the read returned no record"
                                          : check(record, set, gdepth);
    if (floor < 0) error = "the floor could not read the photo";
    if (error != nullptr) {
      state.SkipWithError(error);
      break;
    }
    tally.peak = std::max(tally.peak, BufferManager::slabBytes());
    owned.reset();
    releasePool();
    state.SetIterationTime(t);
    tally.op += t;
    tally.floor += floor;
  }
  tally.report(state, photo->size);
  SectionTimes::get().print(currentBenchmark());
}

bool sameSize(const StereoBuffer& b, const Bytes& expected) {
  return !b.isEmpty() && b.size == expected.size();
}

const char* checkGoogle(void* r, PhotoSet& set, bool gdepth) {
  auto* g = static_cast<stereo::GoogleStereoInfo*>(r);
  if (!gdepth) return nullptr;
  if (!sameSize(g->clearImage, set.clearImage)) return "no clear image in GImage Data";
  if (g->depthMap.isEmpty()) return "no depth map in GDepth Data";
  return nullptr;
}

const char* checkSegment(void* r, PhotoSet&, bool) {
  return static_cast<stereo::SegmentMaskInfo*>(r)->maskBuffer.isEmpty() ? "no mask buffer"
                                                                         : nullptr;
}

const char* checkBuffer(void* r, PhotoSet& set, bool) {
  auto* b = static_cast<stereo::StereoBufferInfo*>(r);
  if (!sameSize(b->jpsBuffer, set.jps)) return "JPS buffer missing or of another size";
  if (b->maskBuffer.isEmpty()) return "no mask buffer";
  return nullptr;
}

const char* checkConfig(void* r, PhotoSet& set, bool) {
  auto* c = static_cast<stereo::StereoConfigInfo*>(r);
  if (!sameSize(c->ldcBuffer, set.ldc)) return "LDC buffer missing or of another size";
  if (!sameSize(c->clearImage, set.clearImage)) return "clear image missing or of another size";
  if (c->jpsWidth != set.size.width / 2) return "JPS width not read";
  return nullptr;
}

const char* checkDepth(void* r, PhotoSet& set, bool) {
  auto* d = static_cast<stereo::StereoDepthInfo*>(r);
  if (!sameSize(d->depthBuffer, set.depthBuffer)) return "depth buffer missing or of another size";
  if (!sameSize(d->debugBuffer, set.debugBuffer)) return "debug buffer missing or of another size";
  return nullptr;
}

// ---- capture -----------------------------------------------------------------------------

std::vector<StereoBuffer> captureInputs(PhotoSet& set) {
  return {view(set.camera),     view(set.jps),        view(set.depthBuffer), view(set.debugBuffer),
          view(set.ldc),        view(set.clearImage), view(set.depthMap),    view(set.config)};
}

void runCapture(benchmark::State& state, int sizeIndex, bool gdepth) {
  GDepthSwitch sw(gdepth);
  const CapturedPhoto* photo = capturedOrSkip(state, sizeIndex, gdepth);
  if (photo == nullptr) return;
  PhotoSet& set = Workspace::get().set(sizeIndex);
  const std::vector<StereoBuffer> inputs = captureInputs(set);
  releasePool();
  android::sp<Parallaxor> px = new Parallaxor();
  Tally tally;
  tally.bytesPerOp = set.inputBytes();
  for (auto _ : state) {
    const double floor = captureFloorSeconds(inputs, photo->size);
    stereo::StereoCaptureInfo info;
    set.fill(info);
    StereoBuffer out;
    const double t = timed([&] {
      SectionTimes::get().record(
          [&] { px->parseInfoAndWriteJPGHeader(&info, out, Parallaxor::TYPE_CAPTURE); });
    });
    if (out.isEmpty()) {
      state.SkipWithError("the capture produced no JPEG");
      break;
    }
    if (out.size != photo->size) {
      state.SkipWithError("the capture's size changed between runs");
      break;
    }
    tally.peak = std::max(tally.peak, BufferManager::slabBytes());
    releasePool();
    state.SetIterationTime(t);
    tally.op += t;
    tally.floor += floor;
  }
  tally.report(state, set.inputBytes());
  SectionTimes::get().print(currentBenchmark());
}

// ---- rewrites ----------------------------------------------------------------------------

// A rewrite of a copy of the captured photo: setup reads the record and points it at owned
// copies of its buffers (the pool is released between runs), write() is the timed operation,
// verify() reads the file back afterwards.
struct Rewrite {
  std::function<const char*(Parallaxor&, const std::string&)> setup;
  std::function<void(Parallaxor&, const std::string&)> write;
  std::function<const char*(Parallaxor&, const std::string&)> verify;
};

void runRewrite(benchmark::State& state, int sizeIndex, bool gdepth, const char* name,
                Rewrite rewrite) {
  GDepthSwitch sw(gdepth);
  if (capturedOrSkip(state, sizeIndex, gdepth) == nullptr) return;
  Workspace& ws = Workspace::get();
  const std::string file = std::string(name) + "_" + photoSizes()[sizeIndex].name +
                           (gdepth ? "_gdepth" : "_plain");
  const std::string path = ws.copyOfCaptured(sizeIndex, gdepth, file + ".jpg");
  if (path.empty()) {
    state.SkipWithError("cannot copy the captured photo");
    return;
  }
  const std::string scratch = ws.path(file + ".floor");
  releasePool();
  android::sp<Parallaxor> px = new Parallaxor();
  if (const char* error = rewrite.setup(*px, path)) {
    state.SkipWithError(error);
    return;
  }
  releasePool();
  Tally tally;
  uint64_t lastSize = 0;
  for (auto _ : state) {
    const double floor = rewriteFloorSeconds(path, scratch, false);
    const double synced = rewriteFloorSeconds(path, scratch, true);
    if (floor < 0 || synced < 0) {
      state.SkipWithError("the floor could not read or write the photo");
      break;
    }
    const double t = timed([&] { SectionTimes::get().record([&] { rewrite.write(*px, path); }); });
    tally.peak = std::max(tally.peak, BufferManager::slabBytes());
    releasePool();
    Bytes now;
    if (!readFile(path, &now) || now.size() < 4 || now[0] != 0xFF || now[1] != 0xD8) {
      state.SkipWithError("the rewrite left no JPEG");
      break;
    }
    lastSize = now.size();
    state.SetIterationTime(t);
    tally.op += t;
    tally.floor += floor;
    tally.syncedFloor += synced;
  }
  if (!state.error_occurred()) {
    if (const char* error = rewrite.verify(*px, path)) state.SkipWithError(error);
    releasePool();
  }
  tally.bytesPerOp = lastSize;
  tally.report(state, lastSize);
  SectionTimes::get().print(currentBenchmark());
}

// Buffers that a read record points into the pool, copied so they outlive its release.
struct OwnedBuffers {
  std::vector<std::unique_ptr<Bytes>> copies;
  void own(StereoBuffer& b) {
    if (b.isEmpty()) return;
    copies.push_back(std::make_unique<Bytes>(copyOf(b)));
    b = view(*copies.back());
  }
};

// The rewrite of one record (what names it in the errors): setup reads it, requires its held
// buffer, points it at owned copies of the buffers in keep and changes it with edit; write
// stores it; verify reads it back and asks changed whether the change is there.
template <typename Record>
Rewrite recordRewrite(const char* what, Record* (Parallaxor::*read)(const std::string&),
                      std::function<void(Parallaxor&, const std::string&, Record&)> write,
                      StereoBuffer Record::*held, std::vector<StereoBuffer Record::*> keep,
                      std::function<void(Record&)> edit,
                      std::function<bool(const Record&)> changed) {
  auto record = std::make_shared<std::unique_ptr<Record>>();
  auto owned = std::make_shared<OwnedBuffers>();
  const std::string missing = std::string("no ") + what + " to rewrite";
  const std::string unread = std::string("the rewritten ") + what + " does not read back";
  Rewrite r;
  r.setup = [=](Parallaxor& px, const std::string& path) -> const char* {
    record->reset((px.*read)(path));
    if (*record == nullptr || ((**record).*held).isEmpty()) return missing.c_str();
    for (StereoBuffer Record::*buffer : keep) owned->own((**record).*buffer);
    edit(**record);
    return nullptr;
  };
  r.write = [record, write](Parallaxor& px, const std::string& path) { write(px, path, **record); };
  r.verify = [=](Parallaxor& px, const std::string& path) -> const char* {
    std::unique_ptr<Record> back((px.*read)(path));
    if (back == nullptr || !changed(*back) || ((*back).*held).isEmpty()) return unread.c_str();
    return nullptr;
  };
  return r;
}

Rewrite depthRewrite() {
  using D = stereo::StereoDepthInfo;
  return recordRewrite<D>(
      "depth record", &Parallaxor::readStereoDepthInfo, &Parallaxor::writeStereoDepthInfo,
      &D::depthBuffer, {&D::depthBuffer, &D::depthMap, &D::debugBuffer},
      [](D& d) {
        d.touchCoordXLast = 321;
        d.touchCoordYLast = 654;
      },
      [](const D& d) { return d.touchCoordXLast == 321; });
}

Rewrite segmentRewrite() {
  using S = stereo::SegmentMaskInfo;
  return recordRewrite<S>(
      "segment mask", &Parallaxor::readSegmentMaskInfo, &Parallaxor::writeSegmentMaskInfo,
      &S::maskBuffer, {&S::maskBuffer},
      [](S& m) {
        m.maskWidth = 64;
        m.maskHeight = 48;
        m.segmentX = 10;
        m.segmentY = 20;
        m.segmentLeft = 1;
        m.segmentTop = 2;
        m.segmentRight = 30;
        m.segmentBottom = 40;
      },
      [](const S& m) { return m.segmentRight == 30; });
}

// A refocus with a new picture of the same size: the camera's own JPEG.
Rewrite refocusRewrite(int sizeIndex) {
  using C = stereo::StereoConfigInfo;
  return recordRewrite<C>(
      "configuration", &Parallaxor::readStereoConfigInfo,
      [sizeIndex](Parallaxor& px, const std::string& path, C& c) {
        StereoBuffer image = view(Workspace::get().set(sizeIndex).camera);
        px.writeRefocusImage(path, c, image);
      },
      &C::ldcBuffer, {&C::ldcBuffer, &C::clearImage},
      [](C& c) {
        c.touchCoordX1st = 777;
        c.touchCoordY1st = 888;
        c.dofLevel = 9;
      },
      [](const C& c) { return c.touchCoordX1st == 777; });
}

// ---- floors on their own -----------------------------------------------------------------

void runReadFloor(benchmark::State& state, int sizeIndex, bool gdepth) {
  const CapturedPhoto* photo = capturedOrSkip(state, sizeIndex, gdepth);
  if (photo == nullptr) return;
  double total = 0;
  for (auto _ : state) {
    const double t = readFloorSeconds(photo->path);
    if (t < 0) {
      state.SkipWithError("cannot read the photo");
      break;
    }
    state.SetIterationTime(t);
    total += t;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * photo->size));
}

void runCaptureFloor(benchmark::State& state, int sizeIndex, bool gdepth) {
  const CapturedPhoto* photo = capturedOrSkip(state, sizeIndex, gdepth);
  if (photo == nullptr) return;
  PhotoSet& set = Workspace::get().set(sizeIndex);
  const std::vector<StereoBuffer> inputs = captureInputs(set);
  for (auto _ : state) state.SetIterationTime(captureFloorSeconds(inputs, photo->size));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.inputBytes()));
}

void runRewriteFloor(benchmark::State& state, int sizeIndex, bool gdepth, bool synced) {
  const CapturedPhoto* photo = capturedOrSkip(state, sizeIndex, gdepth);
  if (photo == nullptr) return;
  const std::string scratch = Workspace::get().path(std::string("floor_") +
                                                    photoSizes()[sizeIndex].name + ".jpg");
  for (auto _ : state) {
    const double t = rewriteFloorSeconds(photo->path, scratch, synced);
    if (t < 0) {
      state.SkipWithError("cannot read or write the photo");
      break;
    }
    state.SetIterationTime(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * photo->size));
}

// ---- the XMP toolkit alone ---------------------------------------------------------------

// The packet a read of this photo parses: the extended one when there is one.
bool packetOf(const CapturedPhoto& photo, bool extended, Bytes* packet) {
  Bytes file;
  if (!readFile(photo.path, &file)) return false;
  StereoBuffer view = bench::view(file);
  stereo::PackerManager manager;
  std::unique_ptr<stereo::PackInfo> info(manager.unpack(view));
  const StereoBuffer& p = extended ? info->unpackedExtendedXmpBuf : info->unpackedStandardXmpBuf;
  *packet = copyOf(p);
  releasePool();
  return !packet->empty();
}

// One parse of the packet by the toolkit, as XmpMeta makes it, against the read floor.
void runXmpParse(benchmark::State& state, int sizeIndex, bool gdepth) {
  const CapturedPhoto* photo = capturedOrSkip(state, sizeIndex, gdepth);
  if (photo == nullptr) return;
  Bytes packet;
  if (!packetOf(*photo, gdepth, &packet)) {
    state.SkipWithError("no packet to parse");
    return;
  }
  Tally tally;
  tally.bytesPerOp = packet.size();
  // A small packet parses in far less time than the photo takes to read: the floor is taken a
  // few times beforehand instead of once per iteration.
  double floorEach = 0;
  for (int i = 0; i < 3; ++i) floorEach += readFloorSeconds(photo->path) / 3;
  for (auto _ : state) {
    const double floor = floorEach;
    bool failed = false;
    const double t = timed([&] {
      const stereo::Result<stereo::XmpMeta> meta = stereo::XmpMeta::parse(view(packet));
      failed = !meta.isOk();
    });
    if (failed) {
      state.SkipWithError("the toolkit refused the packet");
      break;
    }
    state.SetIterationTime(t);
    tally.op += t;
    tally.floor += floor;
  }
  tally.report(state, 0);
  state.counters["packet_bytes"] = static_cast<double>(packet.size());
}

// ---- two threads, two photos -------------------------------------------------------------

// What a gallery does on opening a photo: every record.
bool readAllRecords(const std::string& path) {
  android::sp<Parallaxor> px = new Parallaxor();
  std::unique_ptr<stereo::GoogleStereoInfo> g(px->readGoogleStereoInfo(path));
  std::unique_ptr<stereo::SegmentMaskInfo> s(px->readSegmentMaskInfo(path));
  std::unique_ptr<stereo::StereoBufferInfo> b(px->readStereoBufferInfo(path));
  std::unique_ptr<stereo::StereoConfigInfo> c(px->readStereoConfigInfo(path));
  std::unique_ptr<stereo::StereoDepthInfo> d(px->readStereoDepthInfo(path));
  return g && s && b && c && d && !b->jpsBuffer.isEmpty() && !d->depthBuffer.isEmpty();
  // The facade's destructor releases this thread's pool.
}

// tSequential: one thread reads both photos; tParallel: one thread per photo. Both spawn their
// threads inside the timed part. The counter x_sequential is tParallel / tSequential.
void runTwoThreads(benchmark::State& state, const std::function<bool(int)>& work) {
  double sequential = 0;
  double parallel = 0;
  for (auto _ : state) {
    bool ok[2] = {false, false};
    sequential += timed([&] {
      std::thread t([&] {
        ok[0] = work(0);
        ok[1] = work(1);
      });
      t.join();
    });
    bool okPar[2] = {false, false};
    const double t = timed([&] {
      std::thread a([&] { okPar[0] = work(0); });
      std::thread b([&] { okPar[1] = work(1); });
      a.join();
      b.join();
    });
    if (!(ok[0] && ok[1] && okPar[0] && okPar[1])) {
      state.SkipWithError("a read failed");
      break;
    }
    parallel += t;
    state.SetIterationTime(t);
  }
  if (sequential > 0) {
    state.counters["x_sequential"] = parallel / sequential;
    state.counters["sequential_ms"] = sequential * 1e3 / std::max<int64_t>(1, state.iterations());
  }
}

// Two copies of the captured photo for two threads, named from prefix; false (the benchmark
// skipped with the reason) when there is no captured photo or a copy can not be made.
bool twoCopies(benchmark::State& state, int sizeIndex, bool gdepth, const std::string& prefix,
               std::array<std::string, 2>& paths) {
  if (capturedOrSkip(state, sizeIndex, gdepth) == nullptr) return false;
  Workspace& ws = Workspace::get();
  const std::string tag = std::string(photoSizes()[sizeIndex].name) + (gdepth ? "_g" : "_p");
  paths = {ws.copyOfCaptured(sizeIndex, gdepth, prefix + "A_" + tag + ".jpg"),
           ws.copyOfCaptured(sizeIndex, gdepth, prefix + "B_" + tag + ".jpg")};
  if (paths[0].empty() || paths[1].empty()) {
    state.SkipWithError("cannot copy the captured photo");
    return false;
  }
  return true;
}

void runConcurrentReads(benchmark::State& state, int sizeIndex, bool gdepth) {
  GDepthSwitch sw(gdepth);
  std::array<std::string, 2> paths;
  if (!twoCopies(state, sizeIndex, gdepth, "two", paths)) return;
  runTwoThreads(state, [&paths](int i) { return readAllRecords(paths[i]); });
}

// The read floor of both photos on two threads against one: how far the machine itself lets two
// threads that read files and fault in fresh memory run at once.
void runConcurrentReadFloor(benchmark::State& state, int sizeIndex, bool gdepth) {
  std::array<std::string, 2> paths;
  if (!twoCopies(state, sizeIndex, gdepth, "floor", paths)) return;
  runTwoThreads(state, [&paths](int i) { return readFloorSeconds(paths[i]) >= 0; });
}

// The same with the toolkit's parse of each photo's largest packet alone: shows whether the
// toolkit itself lets two threads work at once.
void runConcurrentXmpParse(benchmark::State& state, int sizeIndex, bool gdepth) {
  const CapturedPhoto* photo = capturedOrSkip(state, sizeIndex, gdepth);
  if (photo == nullptr) return;
  Bytes packets[2];
  if (!packetOf(*photo, gdepth, &packets[0])) {
    state.SkipWithError("no packet to parse");
    return;
  }
  packets[1] = packets[0];
  runTwoThreads(state, [&packets](int i) {
    return stereo::XmpMeta::parse(view(packets[i])).isOk();
  });
}

// ---- registration ------------------------------------------------------------------------

using SizedBenchmark = std::function<void(benchmark::State&, int, bool)>;

void add(const std::string& name, int sizeIndex, bool gdepth, bool smoke,
         const SizedBenchmark& fn, double minTime = 0) {
  const std::string full =
      name + "/" + photoSizes()[sizeIndex].name + "/gdepth:" + (gdepth ? "on" : "off");
  auto* b = benchmark::RegisterBenchmark(
      full.c_str(), [fn, full, sizeIndex, gdepth](benchmark::State& s) {
        currentBenchmark() = full;
        fn(s, sizeIndex, gdepth);
      });
  b->UseManualTime()->Unit(benchmark::kMillisecond);
  if (smoke) {
    b->Iterations(1);
  } else if (minTime > 0) {
    b->MinTime(minTime);
  }
}

void registerAll(bool smoke) {
  const int sizes = smoke ? 1 : static_cast<int>(photoSizes().size());
  using stereo::GoogleStereoInfo;
  using stereo::SegmentMaskInfo;
  using stereo::StereoBufferInfo;
  using stereo::StereoConfigInfo;
  using stereo::StereoDepthInfo;
  for (int s = 0; s < sizes; ++s) {
    for (bool g : {false, true}) {
      add("BM_Capture", s, g, smoke, runCapture);
      add("BM_CaptureFloor", s, g, smoke, runCaptureFloor);
      add("BM_ReadGoogleStereoInfo", s, g, smoke, [](benchmark::State& st, int si, bool gd) {
        runRead<GoogleStereoInfo>(st, si, gd, &Parallaxor::readGoogleStereoInfo, checkGoogle);
      });
      add("BM_ReadSegmentMaskInfo", s, g, smoke, [](benchmark::State& st, int si, bool gd) {
        runRead<SegmentMaskInfo>(st, si, gd, &Parallaxor::readSegmentMaskInfo, checkSegment);
      });
      add("BM_ReadStereoBufferInfo", s, g, smoke, [](benchmark::State& st, int si, bool gd) {
        runRead<StereoBufferInfo>(st, si, gd, &Parallaxor::readStereoBufferInfo, checkBuffer);
      });
      add("BM_ReadStereoConfigInfo", s, g, smoke, [](benchmark::State& st, int si, bool gd) {
        runRead<StereoConfigInfo>(st, si, gd, &Parallaxor::readStereoConfigInfo, checkConfig);
      });
      add("BM_ReadStereoDepthInfo", s, g, smoke, [](benchmark::State& st, int si, bool gd) {
        runRead<StereoDepthInfo>(st, si, gd, &Parallaxor::readStereoDepthInfo, checkDepth);
      });
      add("BM_ReadFloor", s, g, smoke, runReadFloor);
      add("BM_WriteStereoDepthInfo", s, g, smoke, [](benchmark::State& st, int si, bool gd) {
        runRewrite(st, si, gd, "depth", depthRewrite());
      });
      add("BM_WriteSegmentMaskInfo", s, g, smoke, [](benchmark::State& st, int si, bool gd) {
        runRewrite(st, si, gd, "segment", segmentRewrite());
      });
      add("BM_WriteRefocusImage", s, g, smoke, [](benchmark::State& st, int si, bool gd) {
        runRewrite(st, si, gd, "refocus", refocusRewrite(si));
      });
      add("BM_RewriteFloor", s, g, smoke, [](benchmark::State& st, int si, bool gd) {
        runRewriteFloor(st, si, gd, false);
      });
      add("BM_RewriteFloorSynced", s, g, smoke, [](benchmark::State& st, int si, bool gd) {
        runRewriteFloor(st, si, gd, true);
      });
      add("BM_XmpParse", s, g, smoke, runXmpParse);
    }
  }
  // Two photos on two threads: the 12 MP set (the smallest one in a smoke run), over a few
  // seconds each, since a ratio of two times on a shared machine needs many runs.
  const int concurrentSize = smoke ? 0 : 1;
  for (bool g : {false, true}) {
    add("BM_ConcurrentReadsTwoPhotos", concurrentSize, g, smoke, runConcurrentReads, 4);
    add("BM_ConcurrentXmpParse", concurrentSize, g, smoke, runConcurrentXmpParse, 2);
    add("BM_ConcurrentReadFloor", concurrentSize, g, smoke, runConcurrentReadFloor, 2);
  }
  registerToolBatch(smoke);
  bench::registerScaling(smoke);
}

// Counts the runs that stopped with an error, so that the process can fail on them alone.
class ErrorCountingReporter : public benchmark::ConsoleReporter {
 public:
  explicit ErrorCountingReporter(bool color)
      : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        ++errors;
        std::fprintf(stderr, "FAILED %s: %s\n", run.benchmark_name().c_str(),
                     run.error_message.c_str());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  int errors = 0;
};

// --write-photos=DIR: the captured photos of one size (12MP unless --photo-size names another),
// for the whole-process comparison.
int writePhotos(const std::string& dir, const std::string& sizeName) {
  int index = -1;
  for (size_t i = 0; i < photoSizes().size(); ++i) {
    if (sizeName == photoSizes()[i].name) index = static_cast<int>(i);
  }
  if (index < 0) {
    std::fprintf(stderr, "unknown photo size %s (2MP, 12MP or 48MP)\n", sizeName.c_str());
    return 2;
  }
  for (bool g : {false, true}) {
    const CapturedPhoto& photo = Workspace::get().captured(index, g);
    Bytes bytes;
    const std::string target =
        dir + "/IMG_" + sizeName + (g ? "_gdepth" : "_plain") + ".jpg";
    if (!photo.error.empty() || !readFile(photo.path, &bytes) || !writeFile(target, bytes)) {
      std::fprintf(stderr, "cannot write %s: %s\n", target.c_str(), photo.error.c_str());
      return 1;
    }
    std::printf("%s %zu\n", target.c_str(), bytes.size());
  }
  return 0;
}

// --floor-read=PATH, --floor-rewrite=PATH: one floor as a whole process, the peer that
// bench-compare times beside the tool. The rewrite replaces PATH the way the library does
// (temporary, fsync, rename, fsync of the directory).
int runFloorOnce(const std::string& kind, const std::string& path) {
  double seconds = -1;
  if (kind == "read") {
    seconds = readFloorSeconds(path);
  } else if (kind == "rewrite") {
    seconds = rewriteFloorSeconds(path, path, true);
  } else {
    // IN,OUT: IN read, OUT's size written over OUT (an export's output, made before).
    const size_t comma = path.find(',');
    struct stat st;
    if (comma != std::string::npos && ::stat(path.c_str() + comma + 1, &st) == 0) {
      seconds = exportFloorSeconds(path.substr(0, comma), path.substr(comma + 1),
                                   static_cast<uint64_t>(st.st_size));
    }
  }
  if (seconds < 0) {
    std::fprintf(stderr, "cannot %s %s\n", kind.c_str(), path.c_str());
    return 1;
  }
  return 0;
}

void usage() {
  std::printf(
      "parallaxor_bench [--smoke] [--write-photos=DIR [--photo-size=12MP]] [benchmark flags]\n"
      "parallaxor_bench --floor-read=PATH | --floor-rewrite=PATH | --floor-export=IN,OUT\n"
      "  --smoke             one iteration of each benchmark on the 2 MP set; exit 1 only when\n"
      "                      an operation fails\n"
      "  --write-photos=DIR  write the captured photos (GDepth off and on) of one size to DIR\n"
      "  --floor-read=PATH   read PATH into fresh memory and copy it once, then exit\n"
      "  --floor-rewrite=PATH  read PATH and replace it with the same bytes (temporary, fsync,\n"
      "                      rename, fsync of the directory), then exit\n"
      "  --floor-export=IN,OUT  read IN and replace OUT (an export made before) with as many\n"
      "                      bytes, the same way: the floor of an export as a whole process\n"
      "  PARALLAXOR_BENCH_DIR  where the photos are made (default $TMPDIR or /tmp)\n"
      "  PARALLAXOR_BENCH_SECTIONS=1  print where each operation's time goes, by trace section\n"
      "  PARALLAXOR_BENCH_MALLOC=default  keep glibc's allocation policy (otherwise every block\n"
      "                      of 256 KiB or more is a fresh mapping, as the pool's slabs are)\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  std::string photosDir;
  std::string photoSize = "12MP";
  std::string floorKind;
  std::string floorPath;
  std::vector<char*> rest;
  // The reporter is ours, so it follows --benchmark_color itself: colour only on a terminal.
  bool color = ::isatty(STDOUT_FILENO) != 0;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--benchmark_color=", 0) == 0) {
      const std::string v = arg.substr(std::strlen("--benchmark_color="));
      color = v == "true" || v == "yes" || v == "1" || (v == "auto" && ::isatty(STDOUT_FILENO));
    }
    if (i > 0 && arg == "--smoke") {
      smoke = true;
    } else if (i > 0 && arg.rfind("--write-photos=", 0) == 0) {
      photosDir = arg.substr(std::strlen("--write-photos="));
    } else if (i > 0 &&
               (arg.rfind("--floor-read=", 0) == 0 || arg.rfind("--floor-rewrite=", 0) == 0 ||
                arg.rfind("--floor-export=", 0) == 0)) {
      const size_t eq = arg.find('=');
      floorKind = arg.substr(std::strlen("--floor-"), eq - std::strlen("--floor-"));
      floorPath = arg.substr(eq + 1);
    } else if (i > 0 && arg.rfind("--photo-size=", 0) == 0) {
      photoSize = arg.substr(std::strlen("--photo-size="));
    } else if (i > 0 && (arg == "--help" || arg == "-h")) {
      usage();
      rest.push_back(argv[i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  // Large blocks always come from fresh mappings, for the pool's slabs and the floors alike, as
  // on the phone; glibc would otherwise raise its threshold after the first free and recycle
  // pages already touched.
  // PARALLAXOR_BENCH_MALLOC=default keeps glibc's own policy, to see what the mappings cost.
  const char* policy = std::getenv("PARALLAXOR_BENCH_MALLOC");
  if (policy == nullptr || std::strcmp(policy, "default") != 0) mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  if (std::getenv("PARALLAXOR_LOG_LEVEL") == nullptr) {
    parallaxor::platform::setLogThreshold(ANDROID_LOG_SILENT);
  }

  if (!floorKind.empty()) return runFloorOnce(floorKind, floorPath);
  if (!photosDir.empty()) return writePhotos(photosDir, photoSize);

  int restArgc = static_cast<int>(rest.size());
  benchmark::Initialize(&restArgc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restArgc, rest.data())) return 2;
  registerAll(smoke);
  bench::registerXmpStoreBenchmarks(smoke);
  ErrorCountingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.errors > 0) {
    std::fprintf(stderr, "%d benchmark(s) failed\n", reporter.errors);
    return 1;
  }
  return 0;
}
