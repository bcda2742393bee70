/*
 * Checks the walk over a JPEG's segments, from SOI up to SOS, in its lenient and strict modes.
 * Inputs are built in memory: a generated picture loses its APP segments, chosen segments go in
 * behind SOI, and the walk gets a non-owning span of the result. Two kinds of outcome are kept
 * apart: a failed Result when the data does not start with SOI, and a stop status inside a good
 * Result when the walk ends early. Payloads are looked up through payloadIn, which needs the same
 * file bytes again.
 */
#include "format/JpegSegments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/Layout.h"
#include "support/TestSupport.h"

namespace {

using stereo::ByteSpan;
using stereo::JpegWalk;
using stereo::Reason;
using stereo::WalkMode;
using testsupport::Bytes;
using testsupport::bytesOf;
using testsupport::insertAfterSoi;
using testsupport::makeJpeg;
using testsupport::segment;
using testsupport::stripAppSegments;

// Points into the vector without copying it, so the vector must stay alive and unchanged while the
// span or a payload cut from it is in use.
ByteSpan spanOf(const Bytes& bytes) { return ByteSpan{bytes.data(), bytes.size()}; }

// The layout is a four-byte big-endian total, the name, one zero byte, then the data. Only the
// lowest byte of the total is filled in, so the data must stay below 256 bytes. With a
// seven-letter name, the name takes payload bytes 4 to 10 and the data starts at 12.
Bytes customizedPayload(const std::string& name, const Bytes& data) {
  Bytes payload = {0, 0, 0, static_cast<uint8_t>(data.size())};
  payload.insert(payload.end(), name.begin(), name.end());
  payload.push_back(0);
  payload.insert(payload.end(), data.begin(), data.end());
  return payload;
}

// marker[:type] of each walked segment.
std::vector<std::string> labels(const JpegWalk& walk) {
  std::vector<std::string> out;
  for (const stereo::JpegSegment& s : walk.segments) {
    const std::string type = stereo::segmentTypeName(s.type);
    out.push_back(stereo::markerName(s.marker) + (type.empty() ? "" : ":" + type));
  }
  return out;
}

// Gives the file size when the needle does not occur. The needle's size is added on the left of
// the comparison, because subtracting it from a shorter file's size would wrap around. The search
// knows nothing of segment borders, so it finds the first matching bytes even inside a payload.
size_t offsetOf(const Bytes& file, const Bytes& needle) {
  for (size_t i = 0; i + needle.size() <= file.size(); ++i) {
    if (std::equal(needle.begin(), needle.end(), file.begin() + i)) return i;
  }
  return file.size();
}

TEST(JpegSegments, BothModesWalkAndClassifyARealJpegAlike) {
  const Bytes fill = {0xFF, 0xFF, 0xFF};
  // The fill goes in as bare bytes between two segments, which puts FF FF FF FF FE in front of the
  // comment's length field.
  Bytes file = insertAfterSoi(
      stripAppSegments(makeJpeg(64, 48)),
      {testsupport::exifSegment(), testsupport::standardXmpSegment("<x:xmpmeta/>"),
       testsupport::extendedXmpSegments(std::string(32, 'A'), "<x:xmpmeta/>")[0],
       segment(0xFFEF, customizedPayload("DEPTHBF", {1, 2, 3})),
       segment(0xFFEF, customizedPayload("ABCDEFG", {4})), fill,
       segment(0xFFFE, bytesOf("comment"))});
  const std::vector<std::string> expected = {
      "APP1:exif", "APP1:standardXmp", "APP1:extendedXmp", "APP15:DEPTHBF", "APP15:unknownApp15",
      "COM",       "DQT"};
  for (WalkMode mode : {WalkMode::Lenient, WalkMode::Strict}) {
    const stereo::Result<JpegWalk> walk = stereo::walkJpeg(spanOf(file), mode);
    ASSERT_TRUE(walk.isOk());
    std::vector<std::string> got = labels(walk.value());
    // Behind the first table come the picture's own, as the encoder lays them out.
    got.resize(std::min(got.size(), expected.size()));
    // A walk that records fewer than seven segments fails here: the resize above only cuts the
    // list and never pads it.
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(walk->reachedSos);
    EXPECT_TRUE(walk->stop.isOk());
    EXPECT_EQ(walk->sosOffset, offsetOf(file, {0xFF, 0xDA}));
    ASSERT_EQ(walk->fill.size(), 1u);
    EXPECT_EQ(walk->fill[0].count, 3u);  // the fourth 0xFF starts the comment's marker
    // Index 5 is the comment, behind three APP1 and two APP15 segments. Its offset must be that of
    // its marker, with the fill counted separately and not as part of the segment.
    const stereo::JpegSegment& com = walk->segments[5];
    EXPECT_EQ(com.offset, walk->fill[0].offset + 3);
    const ByteSpan payload = com.payloadIn(spanOf(file));
    EXPECT_EQ(std::string(payload.data, payload.data + payload.size), "comment");
  }
}

// Each fault: what the lenient walk still reads, and where and why the strict one stops.
TEST(JpegSegments, StrictWalkStopsAtTheFirstFaultWithItsOffsetAndTheLenientOneReadsOn) {
  // Without its APP segments the picture starts with a DQT, so the cases below know what follows
  // the inserted APP1.
  const Bytes base = stripAppSegments(makeJpeg(16, 16));
  const Bytes app = segment(0xFFE1, bytesOf("abc"));
  // Two bytes of SOI plus the seven of the APP1 (marker, length field and "abc") give offset 9,
  // where all the faults but the last begin.
  const size_t behindApp = 2 + app.size();
  struct Case {
    const char* name;
    Bytes file;
    Reason strictReason;
    size_t strictOffset;
    const char* strictText;
    size_t lenientSegments;  // 0: compare nothing but a quiet end
    bool lenientReachesSos;
  };
  Bytes cut = insertAfterSoi(base, {app});
  cut.resize(behindApp + 6);  // into the DQT's payload
  Bytes cutLength = insertAfterSoi(base, {app});
  // Leaves the DQT's marker and only the first of its two length bytes.
  cutLength.resize(behindApp + 3);
  Bytes noSos = {0xFF, 0xD8};
  noSos.insert(noSos.end(), app.begin(), app.end());
  // In the first two cases the lenient walk takes the DQT marker 0xFFDB as a length, 65499, which
  // carries it past the end of this small file, so it does not reach SOS. A length of 1 is stepped
  // over as if it were 2, which puts the walk back on the DQT and lets it go on to SOS.
  const std::vector<Case> cases = {
      {"stray bytes", insertAfterSoi(base, {app, bytesOf("\x12\x34")}), Reason::BadContainer,
       behindApp, "byte 0x12 where a marker should start", 0, false},
      {"standalone marker", insertAfterSoi(base, {app, {0xFF, 0xD0}}), Reason::BadContainer,
       behindApp, "marker 0xFFD0 (RST0) has no place in front of SOS", 0, false},
      {"length below two", insertAfterSoi(base, {app, {0xFF, 0xE2, 0x00, 0x01}}),
       Reason::BadContainer, behindApp, "APP2 segment has length 1, below the minimum of 2", 0,
       true},
      {"length past the end", cut, Reason::Truncated, behindApp,
       "DQT segment of length 0x43 runs past the end of the file", 2, false},
      {"cut inside the length field", cutLength, Reason::Truncated, behindApp,
       "DQT segment is cut off inside its length field", 1, false},
      {"no SOS", noSos, Reason::Truncated, noSos.size(), "before any image data (no SOS)", 1,
       false},
  };
  for (const Case& c : cases) {
    // A fault is not a failed Result: the strict walk still hands over the segments in front of
    // it, and the status in stop tells where and why it ended.
    const stereo::Result<JpegWalk> strict = stereo::walkJpeg(spanOf(c.file), WalkMode::Strict);
    ASSERT_TRUE(strict.isOk()) << c.name;
    EXPECT_FALSE(strict->reachedSos) << c.name;
    EXPECT_EQ(strict->stop.reason(), c.strictReason) << c.name;
    EXPECT_EQ(strict->stop.offset(), c.strictOffset) << c.name;
    EXPECT_NE(strict->stop.detail().find(c.strictText), std::string::npos)
        << c.name << ": " << strict->stop.detail();
    EXPECT_EQ(labels(strict.value()).front(), "APP1") << c.name;

    const stereo::Result<JpegWalk> lenient = stereo::walkJpeg(spanOf(c.file), WalkMode::Lenient);
    ASSERT_TRUE(lenient.isOk()) << c.name;
    EXPECT_GE(lenient->segments.size(), 1u) << c.name;
    if (c.lenientSegments > 0) EXPECT_EQ(lenient->segments.size(), c.lenientSegments) << c.name;
    EXPECT_EQ(lenient->reachedSos, c.lenientReachesSos) << c.name;
  }
}

TEST(JpegSegments, LenientWalkTakesAnyTwoBytesForAMarkerAsTheLibraryAlwaysHas) {
  // The stray pair is read as marker 0x1234 with the next two bytes as its length; the walk
  // goes on behind it. Rewrites keep such a file's bytes as they were read.
  Bytes file = {0xFF, 0xD8, 0x12, 0x34, 0x00, 0x02, 0xFF, 0xDA, 0x00, 0x02};
  const stereo::Result<JpegWalk> walk = stereo::walkJpeg(spanOf(file), WalkMode::Lenient);
  ASSERT_TRUE(walk.isOk());
  // SOS ends the walk without being recorded as a segment, so only the stray pair counts. Its
  // length of 2 means an empty payload, and the next marker is read at 2 + 4 = 6.
  ASSERT_EQ(walk->segments.size(), 1u);
  EXPECT_EQ(walk->segments[0].marker, 0x1234);
  EXPECT_TRUE(walk->reachedSos);
  EXPECT_EQ(walk->sosOffset, 6u);
}

TEST(JpegSegments, NoSoiIsNotAJpegInBothModes) {
  // The third input does contain an SOI, but at offset 2: only one at the very start counts.
  for (const Bytes& file : {Bytes{}, Bytes{0xFF}, Bytes{0xFF, 0xD9, 0xFF, 0xD8}, bytesOf("GIF89a")}) {
    for (WalkMode mode : {WalkMode::Lenient, WalkMode::Strict}) {
      const stereo::Result<JpegWalk> walk = stereo::walkJpeg(spanOf(file), mode);
      ASSERT_FALSE(walk.isOk());
      EXPECT_EQ(walk.status().reason(), Reason::NotAJpeg);
      EXPECT_EQ(walk.status().offset(), 0u);
    }
  }
}

// Walks every prefix from the empty one to the whole file. A segment cut by the end may be
// recorded, but its payload must shrink to the bytes present while declaredPayload keeps what the
// length field says.
TEST(JpegSegments, EveryTruncationEndsTheWalkInsideTheBytes) {
  const Bytes full = insertAfterSoi(
      stripAppSegments(makeJpeg(16, 16)),
      {testsupport::standardXmpSegment("<x/>"), segment(0xFFEF, customizedPayload("JPSDATA", {9}))});
  for (size_t n = 0; n <= full.size(); ++n) {
    // Each prefix is a vector of its own, not a shorter span over the full file, so a read behind
    // n also leaves the vector.
    const Bytes file(full.begin(), full.begin() + n);
    for (WalkMode mode : {WalkMode::Lenient, WalkMode::Strict}) {
      const stereo::Result<JpegWalk> walk = stereo::walkJpeg(spanOf(file), mode);
      if (!walk.isOk()) continue;
      for (const stereo::JpegSegment& s : walk->segments) {
        EXPECT_LT(s.offset, n);
        const ByteSpan payload = s.payloadIn(spanOf(file));
        EXPECT_LE(payload.size, s.declaredPayload());
        if (payload.size > 0) EXPECT_LE(payload.data + payload.size, file.data() + n);
      }
      if (!walk->reachedSos) EXPECT_LE(walk->stop.offset(), n) << n;
    }
  }
}

TEST(JpegSegments, ClassificationReadsOnlyTheSegmentsOwnPayload) {
  struct Case {
    const char* name;
    Bytes segmentBytes;
    const char* type;
  };
  // The variable does not hide the namespace: in front of :: the compiler looks up only
  // namespaces, types and templates, so std::vector still works below.
  const std::string std = stereo::layout::kStandardXmpSignature;
  // A name needs payload bytes 4 to 10, so the six-byte APP15 holds only its first two letters and
  // stays unknown. The last case shows that the marker counts too: a known name inside an APP2
  // gives no type.
  const std::vector<Case> cases = {
      {"APP1 shorter than any signature", segment(0xFFE1, bytesOf("Exi")), ""},
      {"APP1 with the standard signature but no zero byte", segment(0xFFE1, bytesOf(std)),
       "standardXmp"},
      {"APP15 too short for a name", segment(0xFFEF, {0, 0, 0, 1, 'D', 'E'}), "unknownApp15"},
      {"APP15 of every known name", segment(0xFFEF, customizedPayload("SEGMASK", {})), "SEGMASK"},
      {"APP2 never classified", segment(0xFFE2, customizedPayload("DEPTHBF", {})), ""},
  };
  for (const Case& c : cases) {
    // The comment behind holds what would complete each signature or name.
    const Bytes file = insertAfterSoi(stripAppSegments(makeJpeg(8, 8)),
                                      {c.segmentBytes, segment(0xFFFE, bytesOf("f/xap/1.0/PTHBF"))});
    const stereo::Result<JpegWalk> walk = stereo::walkJpeg(spanOf(file), WalkMode::Strict);
    ASSERT_TRUE(walk.isOk()) << c.name;
    EXPECT_STREQ(stereo::segmentTypeName(walk->segments.at(0).type), c.type) << c.name;
  }
}

// Each customized type's section is classified as that type, and the class names it as stored.
TEST(JpegSegments, EveryCustomizedTypeIsItsOwnSegmentTypeUnderItsOwnName) {
  using stereo::CustomizedType;
  for (CustomizedType type :
       {CustomizedType::JpsData, CustomizedType::JpsMask, CustomizedType::DepthData,
        CustomizedType::DebugBuffer, CustomizedType::SegmentMask, CustomizedType::ClearImage,
        CustomizedType::LdcData}) {
    // The name goes into the file and comes back through the walk, so the tables for writing,
    // classifying and naming a type must agree. A type added to only one of them breaks the round
    // trip.
    const std::string name = stereo::customizedTypeName(type);
    const Bytes file = insertAfterSoi(stripAppSegments(makeJpeg(8, 8)),
                                      {segment(0xFFEF, customizedPayload(name, {1, 2}))});
    const stereo::Result<JpegWalk> walk = stereo::walkJpeg(spanOf(file), WalkMode::Strict);
    ASSERT_TRUE(walk.isOk()) << name;
    const stereo::SegmentType walked = walk->segments.at(0).type;
    EXPECT_EQ(walked, stereo::segmentTypeOf(type)) << name;
    EXPECT_EQ(stereo::customizedTypeOf(walked), type) << name;
    EXPECT_EQ(stereo::segmentTypeName(walked), name);
  }
  // Segment types outside the customized group must map to no customized type at all, not to a
  // default one.
  for (stereo::SegmentType other : {stereo::SegmentType::StandardXmp, stereo::SegmentType::Exif,
                                    stereo::SegmentType::UnknownApp15, stereo::SegmentType::Other}) {
    EXPECT_FALSE(stereo::customizedTypeOf(other).has_value()) << stereo::segmentTypeName(other);
  }
}

TEST(JpegSegments, FirstDqtIsFoundInFrontOfSosOnly) {
  const Bytes jpeg = makeJpeg(16, 16);
  const stereo::Result<size_t> dqt = stereo::findFirstDqt(spanOf(jpeg));
  ASSERT_TRUE(dqt.isOk());
  // The expected offset comes from a plain byte search, independent of the walk.
  EXPECT_EQ(dqt.value(), offsetOf(jpeg, {0xFF, 0xDB}));

  // Tables behind SOS (in the image data) do not count.
  Bytes behindSos = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xDB, 0x00, 0x02};
  // Both a JPEG without a table in front of SOS and data without SOI give the same reason, so a
  // caller cannot tell the two apart by it.
  for (const Bytes& file : {behindSos, Bytes{0x00, 0x01}}) {
    const stereo::Result<size_t> none = stereo::findFirstDqt(spanOf(file));
    ASSERT_FALSE(none.isOk());
    EXPECT_EQ(none.status().reason(), Reason::NotAJpeg);
  }
}

}  // namespace
