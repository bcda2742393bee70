// demo: the library's main job on a built-in sample, from capture to extracted files.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ParallaxorApi.h"
#include "tools/Capture.h"
#include "tools/Check.h"
#include "tools/Cli.h"
#include "tools/Commands.h"
#include "tools/DemoScene.h"
#include "tools/DepthPreview.h"
#include "tools/Extract.h"
#include "tools/Records.h"

namespace cli {

namespace {

// The running tool's own path, so the hint can be pasted whether or not it is on PATH.
std::string toolPath() {
  char path[4096];
  // readlink writes no terminating zero, so the string is built from the returned length. A failed
  // call gives -1 and an empty link 0; both fall back to the bare command name.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("parallaxor");
}

// A word the shell takes as it is: quoted unless it holds only safe characters.
std::string shellQuoted(const std::string& word) {
  // The empty word has to be quoted too: left bare, it would vanish from the pasted command. Any
  // character outside this list, such as a space or $, also sends the word on to the quoting
  // below.
  if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                              "0123456789_-./+=:@%,") == std::string::npos) {
    return word;
  }
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds an
  // escaped quote and opens a new string: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

const char kHelp[] =
    "usage: parallaxor demo [DIR]\n"
    "\n"
    "Runs the library's main job on a built-in sample and leaves every file in DIR\n"
    "(default ./parallaxor-demo):\n"
    "  1. renders a dual-camera capture of a synthetic scene (a smiling ball in front of a\n"
    "     striped box, a meadow, hills and sky): the camera JPEG, the clear image, the\n"
    "     side-by-side JPS image, a depth map and raw depth buffer of the same scene, LDC and\n"
    "     debug data and the full capture configuration; saved in DIR/input/;\n"
    "  2. captures them into DIR/photo.jpg with GDepth on, as the camera would;\n"
    "  3. writes the segment record (the subject's bounding box) into the photo;\n"
    "  4. reads every record back and compares it with the inputs, reads the verify levels,\n"
    "     checks the photo's structure;\n"
    "  5. extracts the buffers and the depth map as PNG into DIR: depth-map.png is the map as\n"
    "     stored (code 0 at GDepth Near, 255 at Far: near is dark), depth-preview.png the\n"
    "     same depth to look at (near bright, in colour).\n"
    "Exit code 1 when any step fails or any value does not come back.\n";

// Collects failed comparisons instead of stopping at the first, so one run reports them all.
// checked counts passes and failures alike, which makes checked minus the number of mismatches the
// count of matching values.
struct Verifier {
  int checked = 0;
  std::vector<std::string> mismatches;

  void expect(bool ok, const std::string& what) {
    ++checked;
    if (!ok) mismatches.push_back(what);
  }
};

// Looks at the eight signature bytes only and decodes nothing. The size test has to come before
// the loop, which reads eight bytes without further checks.
bool isPng(const stereo::StereoBuffer& b) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.isEmpty() || b.size < 8) return false;
  for (int i = 0; i < 8; ++i) {
    if (b.data[i] != kSignature[i]) return false;
  }
  return true;
}

// Expects r to point at five records in the order buffer, depth, segment, config, google, each
// already read, because every pointer is dereferenced without a test. runDemo ensures the reads by
// returning at the first one that fails. The expected values come from the same set and facts that
// the capture was built from.
void verifyRecords(Record* r, CaptureSet& set, const DemoFacts& f, Verifier& v) {
  const stereo::StereoBufferInfo& buffer = *r[0].buffer;
  // Byte equality means the photo has to carry the side-by-side JPEG as it was supplied; decoding
  // and encoding it again would generally change the bytes and show up here.
  v.expect(equalBytes(buffer.jpsBuffer, set.jps), "buffer.jpsBuffer");
  // The configuration holds the mask only as runs of first index and length, so this compares the
  // expanded mask with the rendered one, in which subject pixels are 255 and the others 0.
  v.expect(equalBytes(buffer.maskBuffer, f.mask), "buffer.maskBuffer");

  const stereo::StereoDepthInfo& depth = *r[1].depth;
  v.expect(equalBytes(depth.depthBuffer, set.depthBuffer), "depth.depthBuffer");
  v.expect(equalBytes(depth.debugBuffer, set.debugBuffer), "depth.debugBuffer");
  v.expect(depth.depthBufferWidth == f.depthWidth && depth.depthBufferHeight == f.depthHeight,
           "depth.depthBufferWidth/Height");
  v.expect(depth.metaBufferWidth == f.metaWidth && depth.metaBufferHeight == f.metaHeight,
           "depth.metaBufferWidth/Height");
  // The map goes in as raw codes and comes back as a PNG, so it cannot be compared byte for byte
  // with set.depthMap.
  v.expect(isPng(depth.depthMap), "depth.depthMap (GDepth PNG)");

  const stereo::SegmentMaskInfo& segment = *r[2].segment;
  v.expect(segment.maskWidth == f.depthWidth && segment.maskHeight == f.depthHeight,
           "segment.maskWidth/Height");
  v.expect(segment.segmentX == f.subjectX && segment.segmentY == f.subjectY,
           "segment.segmentX/Y");
  v.expect(segment.segmentLeft == f.subjectBox.left && segment.segmentTop == f.subjectBox.top &&
               segment.segmentRight == f.subjectBox.right &&
               segment.segmentBottom == f.subjectBox.bottom,
           "segment bounding box");
  // The edit in runDemo sets sizes, point and box but no mask bytes, so this value has to come
  // from elsewhere than that edit.
  v.expect(equalBytes(segment.maskBuffer, f.mask), "segment.maskBuffer");

  const stereo::StereoConfigInfo& config = *r[3].config;
  v.expect(config.jpsWidth == f.jpsWidth && config.jpsHeight == f.jpsHeight, "config.jps size");
  v.expect(config.maskWidth == f.depthWidth && config.maskHeight == f.depthHeight,
           "config.mask size");
  // The configuration gives the alignment shift as 3.5 and -1.25. The record holds whole numbers
  // with the fraction dropped towards zero; rounding down would give -2 for the second.
  v.expect(config.posX == 3 && config.posY == -1, "config.posX/posY");
  v.expect(config.viewWidth == f.cameraWidth && config.viewHeight == f.cameraHeight,
           "config.view size");
  v.expect(config.mainCamPos == 1, "config.mainCamPos");
  // The configuration has no touch point of its own; the expected one is the centre of the focus
  // rectangle. On a camera image 1024 pixels wide the rectangle runs from 280 to 400, and its
  // centre 340 is the ball's x.
  v.expect(config.touchCoordX1st == (f.focusRoi.left + f.focusRoi.right) / 2 &&
               config.touchCoordY1st == (f.focusRoi.top + f.focusRoi.bottom) / 2,
           "config.touchCoord1st");
  v.expect(config.faceCount == 1, "config.faceCount");
  // The order of the tests matters: the array, its length and its first entry are checked before
  // any field is read, so a missing face counts as a mismatch instead of crashing the demo.
  const bool faceOk = config.fdInfoArray != nullptr && !config.fdInfoArray->empty() &&
                      (*config.fdInfoArray)[0] != nullptr &&
                      (*config.fdInfoArray)[0]->faceLeft == f.face.left &&
                      (*config.fdInfoArray)[0]->faceTop == f.face.top &&
                      (*config.fdInfoArray)[0]->faceRight == f.face.right &&
                      (*config.fdInfoArray)[0]->faceBottom == f.face.bottom;
  v.expect(faceOk, "config.fdInfoArray[0]");
  const bool focusOk = config.focusInfo != nullptr && config.focusInfo->focusType == f.focusType &&
                       config.focusInfo->focusLeft == f.focusRoi.left &&
                       config.focusInfo->focusTop == f.focusRoi.top &&
                       config.focusInfo->focusRight == f.focusRoi.right &&
                       config.focusInfo->focusBottom == f.focusRoi.bottom;
  v.expect(focusOk, "config.focusInfo");
  v.expect(config.dofLevel == f.dofLevel, "config.dofLevel");
  v.expect(config.convOffset == f.convOffset, "config.convOffset");
  v.expect(config.ldcWidth == f.ldcWidth && config.ldcHeight == f.ldcHeight, "config.ldc size");
  v.expect(equalBytes(config.ldcBuffer, set.ldc), "config.ldcBuffer");
  v.expect(equalBytes(config.clearImage, set.clearImage), "config.clearImage");
  v.expect(config.isFace && config.faceRatio == f.faceRatio, "config.isFace/faceRatio");
  v.expect(config.curDac == f.curDac && config.minDac == f.minDac && config.maxDac == f.maxDac,
           "config DAC values");

  const stereo::GoogleStereoInfo& google = *r[4].google;
  v.expect(equalBytes(google.clearImage, set.clearImage), "google.clearImage");
  // Two records expose the depth map; their PNGs are compared by signature and length, not by
  // content.
  v.expect(isPng(google.depthMap) && google.depthMap.size == depth.depthMap.size,
           "google.depthMap");
  v.expect(google.depthFormat == f.depthFormat && google.depthMime == "image/png" &&
               google.imageMime == "image/jpeg",
           "google formats");
  // Compared without tolerance: both distances have to survive the trip through the photo exactly.
  v.expect(google.depthNear == f.depthNear && google.depthFar == f.depthFar,
           "google depthNear/depthFar");
}

// Returns -1 when every file was written, otherwise the exit code from fail; the caller goes on
// only for a negative value. It stops at the first failure, so files written before it stay in the
// directory.
int writeInputs(const std::string& dir, CaptureSet& set, std::string& error) {
  // The table points into set and copies nothing. The subject mask has no file of its own, since
  // config.json carries it as runs.
  const struct {
    const char* name;
    const Bytes* bytes;
  } inputs[] = {{"camera.jpg", &set.jpeg},          {"config.json", &set.config},
                {"jps.jpg", &set.jps},              {"depth-buffer.raw", &set.depthBuffer},
                {"depth-map.raw", &set.depthMap},   {"clear-image.jpg", &set.clearImage},
                {"ldc.raw", &set.ldc},              {"debug-buffer.raw", &set.debugBuffer}};
  if (!makeDirs(dir, error)) return fail(error);
  for (const auto& input : inputs) {
    if (!writeFileAtomically(joinPath(dir, input.name), input.bytes->data(), input.bytes->size(),
                             error)) {
      return fail(error);
    }
  }
  return -1;
}

}  // namespace

// Runs the steps in order and returns at the first that cannot finish. Values that differ and
// structural errors are only gathered on the way, so the files and the printed report are complete
// before they decide the exit code.
int runDemo(const Words& argv) {
  Args args;
  // A negative result means carry on; anything else is the exit code to return now.
  const int early = parseCommandLine("demo", kHelp, argv, {}, args);
  if (early >= 0) return early;
  if (args.positionals().size() > 1) return usage("demo", "give at most one DIR");
  const std::string dir = args.positionals().empty() ? "parallaxor-demo" : args.positionals()[0];
  const std::string inputDir = joinPath(dir, "input");
  const std::string photoPath = joinPath(dir, "photo.jpg");
  std::string error;
  if (!makeDirs(dir, error)) return fail(error);
  // The directory has to exist before this test. Both come ahead of the rendering, so an unusable
  // destination is reported before any work is done.
  if (!checkCanCreate(photoPath, error)) return fail(error);

  CaptureSet set;
  DemoFacts facts;
  // facts works both ways: its image sizes, levels and depth range steer the rendering, and the
  // call fills in the mask, subject box and centre, face and focus rectangle. Verification later
  // reads the same object, so it must not change in between.
  makeDemoCapture(set, facts);
  // encodeJpeg reports failure by returning no bytes. Only these three inputs pass through it; the
  // others are built directly in memory.
  if (set.jpeg.empty() || set.clearImage.empty() || set.jps.empty()) {
    return fail("libjpeg-turbo could not encode the sample images");
  }
  set.debugDir = baseName(photoPath);
  const int wrote = writeInputs(inputDir, set, error);
  if (wrote >= 0) return wrote;

  Bytes photo;
  const stereo::Status captured = captureToMemory(set, true, photo);
  if (!captured.isOk()) return failWith(captured, "the capture built no photo");
  if (!writeFileAtomically(photoPath, photo.data(), photo.size(), error)) return fail(error);

  // The capture leaves the segment record empty; a segmentation step fills it in later.
  stereo::Result<stereo::Photo> held = stereo::Photo::open(photoPath);
  if (!held.isOk()) return failWith(held.status(), photoPath + ": the photo does not read");
  const stereo::Status segmented = held->editSegment([&facts](stereo::SegmentMaskInfo& segment) {
    segment.maskWidth = facts.depthWidth;
    segment.maskHeight = facts.depthHeight;
    segment.segmentX = facts.subjectX;
    segment.segmentY = facts.subjectY;
    // Right and bottom are the last subject pixels, not one past them: a subject in columns 3 to 7
    // gives left 3, right 7 and the centre 5 stored above.
    segment.segmentLeft = facts.subjectBox.left;
    segment.segmentTop = facts.subjectBox.top;
    segment.segmentRight = facts.subjectBox.right;
    segment.segmentBottom = facts.subjectBox.bottom;
    return stereo::Status::ok();
  });
  if (!segmented.isOk()) {
    return failWith(segmented, photoPath + ": the segment record was not written");
  }

  // The array has five places and is filled by position, so allRecordKinds must return no more
  // than five kinds, in the order verifyRecords indexes them. The records are read from the file
  // on disk, after the segment edit.
  Record records[5];
  const std::vector<RecordKind> kinds = allRecordKinds();
  for (size_t i = 0; i < kinds.size(); ++i) {
    const stereo::Status read = readRecord(kinds[i], photoPath, records[i]);
    if (!read.isOk()) {
      return failWith(read, photoPath + ": the " + recordName(kinds[i]) + " record does not read");
    }
  }
  Verifier verifier;
  verifyRecords(records, set, facts, verifier);
  // These levels are parsed from the configuration bytes, not from the photo, so they test the
  // reader of the configuration.
  const stereo::Result<stereo::VerifyLevels> levels =
      stereo::readVerifyLevels(set.config.data(), set.config.size());
  // If the levels cannot be read, -1 stands in for each and appears in the printed levels line.
  const int geo = levels.isOk() ? levels->geo : -1;
  const int pho = levels.isOk() ? levels->pho : -1;
  const int qav = levels.isOk() ? levels->qavCha : -1;
  verifier.expect(geo == facts.geoLevel && pho == facts.phoLevel && qav == facts.qavChaLevel,
                  "verify levels");

  const Bytes stored(held->data(), held->data() + held->size());  // the file as written
  const std::vector<Finding> findings = checkPhoto(spanOf(stored));
  const size_t errors = countErrors(findings);

  // Extraction goes ahead even when values differ, which leaves the files there to look at.
  std::vector<ExtractedFile> extracted;
  for (Record& record : records) {
    if (!extractRecord(record, dir, true, extracted, error)) return fail(error);
  }
  // The stored map codes near as dark; people look at this one.
  stereo::Result<stereo::Photo> stereoPhoto =
      stereo::Photo::fromBytes(stored.data(), stored.size());
  if (!stereoPhoto.isOk()) return failWith(stereoPhoto.status(), photoPath);
  const stereo::Result<stereo::Distances> distances = stereoPhoto->readDistances();
  if (!distances.isOk()) return failWith(distances.status(), photoPath + ": no distances");
  Bytes preview;
  const std::string previewPath = joinPath(dir, "depth-preview.png");
  // The file is written only if the PNG could be built; either failure leaves its message in
  // error.
  if (!depthPreviewPng(distances.value(), preview, error) ||
      !writeFileAtomically(previewPath, preview.data(), preview.size(), error, true, Sync::No)) {
    return fail(error);
  }
  extracted.push_back({previewPath, preview.size(), "depth map preview (near bright)"});

  std::printf("parallaxor demo: a dual-camera capture of a synthetic scene\n");
  std::printf("  inputs     %s/  camera.jpg %dx%d, jps.jpg %dx%d, depth %dx%d, config.json\n",
              inputDir.c_str(), facts.cameraWidth, facts.cameraHeight, facts.jpsWidth,
              facts.jpsHeight, facts.depthWidth, facts.depthHeight);
  std::printf("  photo      %s  %zu bytes, GDepth on\n", photoPath.c_str(), stored.size());
  std::printf("             %s\n", describeStereoData(stored).c_str());
  // With 32 values checked and 2 mismatches this prints 30 of 32.
  std::printf("  records    buffer, depth, segment, config, google read back: %d of %d values "
              "match the inputs\n",
              verifier.checked - static_cast<int>(verifier.mismatches.size()), verifier.checked);
  for (const std::string& m : verifier.mismatches) std::printf("             MISMATCH %s\n", m.c_str());
  std::printf("  levels     verify_geo_data %d, verify_pho_data %d, verify_qav_cha %d\n", geo,
              pho, qav);
  // No findings print OK and two harmless ones print OK, 2 note(s). Any error replaces the OK
  // altogether, and the notes are then not mentioned.
  std::string checked = "OK";
  if (errors != 0) {
    checked = std::to_string(errors) + " error(s): run parallaxor check " + photoPath;
  } else if (!findings.empty()) {
    checked += ", " + std::to_string(findings.size()) + " note(s)";
  }
  std::printf("  check      %s\n", checked.c_str());
  std::string names;
  for (const ExtractedFile& f : extracted) {
    const std::string name = baseName(f.path);
    if (names.find(name) == std::string::npos) names += (names.empty() ? "" : ", ") + name;
  }
  std::printf("  extracted  %s/  %s\n", dir.c_str(), names.c_str());
  const std::string tool = shellQuoted(toolPath());
  const std::string quotedPhoto = shellQuoted(photoPath);
  std::printf("next: %s inspect %s\n", tool.c_str(), quotedPhoto.c_str());
  std::printf("      %s read config %s\n", tool.c_str(), quotedPhoto.c_str());
  // Notes from the structure check do not fail the demo; a single differing value or a single
  // error does.
  if (!verifier.mismatches.empty() || errors != 0) {
    return fail("the demo's photo does not give back what went in");
  }
  return kExitOk;
}

}  // namespace cli
