// Motion Photos as phones write them, in the older form (GCamera:MicroVideoOffset) and the newer
// one (the older Google container's directory), read and checked by container/MotionPhoto.
#include "container/MotionPhoto.h"

#include <gtest/gtest.h>

#include <string>

#include "support/OtherPhones.h"
#include "support/TestSupport.h"

using namespace stereo;
using testsupport::Bytes;

namespace {

// Ends inside the open rdf:Description start tag, after a space, so that packet can append GCamera
// attributes directly and then close the tag with ">".
const char kHead[] =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
    "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
    "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" ";

// A packet with the given GCamera attributes and, when videoLength is not empty, a directory of
// the primary (Padding as given) and the video item.
std::string packet(const std::string& attributes, const std::string& videoLength,
                   const std::string& primaryPadding = "") {
  std::string s = kHead + attributes + ">";
  // An empty videoLength leaves the directory out, so the packet holds just the attributes. That
  // is how the older form and the flag without a video are made.
  if (!videoLength.empty()) {
    s += "<Container:Directory><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><Container:Item "
         "Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\" Item:Length=\"0\"" +
         (primaryPadding.empty() ? "" : " Item:Padding=\"" + primaryPadding + "\"") +
         "/></rdf:li><rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"video/mp4\" "
         "Item:Semantic=\"MotionPhoto\" Item:Length=\"" +
         videoLength + "\"/></rdf:li></rdf:Seq></Container:Directory>";
  }
  return s + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Joins the texts of the findings marked as errors. Other findings are left out, so a photo
// without errors gives an empty string, and a failed expectation prints what was found.
std::string errorsOf(const motion::MotionPhoto& m) {
  std::string s;
  for (const dd::Finding& f : m.findings) {
    if (f.error) s += f.text + "; ";
  }
  return s;
}

}  // namespace

TEST(MotionPhoto, PointersAreFollowedToAVideoOrReported) {
  const Bytes jpeg = testsupport::makeJpeg(32, 24, 1);
  const Bytes video = testsupport::fakeMp4(2000, 4);
  // The video is the last thing in each file, so its size is also its distance back from the end,
  // whatever gap lies in front of it. Hence n serves both as MicroVideoOffset and as the
  // directory's length. One more than n lands on the last byte of the primary when there is no
  // gap, and n - 2 lands two bytes into the video.
  const std::string n = std::to_string(video.size());
  const std::string older = "GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset=";
  struct Case {
    const char* name;
    std::string packet;
    Bytes gap;  // between the primary and the video
    bool valid;
    std::string error;  // a part of the first error
  } cases[] = {
      {"older form", packet(older + "\"" + n + "\"", ""), Bytes(), true, ""},
      {"newer form", packet("GCamera:MotionPhoto=\"1\"", n), Bytes(), true, ""},
      {"newer form with the primary's padding", packet("GCamera:MotionPhoto=\"1\"", n, "8"),
       Bytes(8, 0), true, ""},
      {"both forms agree", packet(older + "\"" + n + "\"", n), Bytes(3, 1), true, ""},
      {"offset past the bytes after the image",
       packet(older + "\"" + std::to_string(video.size() + 1) + "\"", ""), Bytes(), false,
       "does not point after the primary image"},
      {"offset not at an ftyp box",
       packet(older + "\"" + std::to_string(video.size() - 2) + "\"", ""), Bytes(), false,
       "not a video"},
      {"offset not a number", packet(older + "\"-5\"", ""), Bytes(), false, "not a byte count"},
      {"directory length not the video's",
       packet("GCamera:MotionPhoto=\"1\"", std::to_string(video.size() - 1)), Bytes(), false,
       "MotionPhoto item does not start like a video"},
      {"directory longer than the bytes after the image",
       packet("GCamera:MotionPhoto=\"1\"", std::to_string(video.size() + 50)), Bytes(), false,
       "lists more bytes than the"},
      {"a flag alone", packet("GCamera:MotionPhoto=\"1\"", ""), Bytes(), false,
       "its video can not be found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = testsupport::insertAfterSoi(jpeg, {testsupport::standardXmpSegment(c.packet)});
    // Taken after the XMP segment is inserted and before the gap is appended, because the segment
    // lengthens the primary. A gap of 8 bytes must then give a videoOffset of end + 8.
    const size_t end = file.size();
    file.insert(file.end(), c.gap.begin(), c.gap.end());
    file.insert(file.end(), video.begin(), video.end());
    const motion::MotionPhoto m = motion::readMotionPhoto(testsupport::view(file));
    // Holds for the broken cases as well: a pointer that leads nowhere still declares a Motion
    // Photo, and the fault shows in valid() and the findings instead.
    EXPECT_TRUE(m.declared);
    EXPECT_EQ(m.valid(), c.valid) << errorsOf(m);
    if (c.valid) {
      EXPECT_EQ(m.videoOffset, end + c.gap.size());
      EXPECT_EQ(m.videoLength, video.size());
    } else {
      // The expected text may stand anywhere in the joined errors, so further errors do not fail
      // the case.
      EXPECT_NE(errorsOf(m).find(c.error), std::string::npos) << errorsOf(m);
      EXPECT_FALSE(m.hasVideo());
    }
  }
  // Without a packet nothing is declared, which sets an ordinary JPEG apart from a Motion Photo
  // with a broken pointer.
  Bytes plain = jpeg;
  EXPECT_FALSE(motion::readMotionPhoto(testsupport::view(plain)).declared);
}
