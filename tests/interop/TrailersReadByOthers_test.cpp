// Other phones' photos (an MPF second image, a Motion Photo video behind the EOI) after every
// write command of the tool: ExifTool extracts the MP images and the trailer byte for byte and
// reads the same MicroVideoOffset, Pillow's MPO reader loads every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "InteropSupport.h"
#include "container/DynamicDepthRead.h"
#include "format/DynamicDepth.h"
#include "support/OtherPhones.h"

#ifdef PARALLAXOR_TOOL_PATH

namespace {

using interop::Bytes;
using interop::ProcessResult;
using testsupport::TrailerPhoto;

// Every frame's size as Pillow reads it, behind the format it names: "MPO 64x48 32x24".
const char kPillowFrames[] = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
sizes = []
for i in range(getattr(im, "n_frames", 1)):
    im.seek(i)
    im.load()
    sizes.append("%dx%d" % im.size)
print(im.format, " ".join(sizes))
)";

// An interpreter that has Pillow, or empty.
std::string pillowPython() {
  // The system's interpreter is asked first, since the python3 found in PATH may be another
  // installation with other packages. An interpreter that can not be started gives exit code -1
  // and is passed over just like one without Pillow.
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    if (interop::run({python, "-c", "import PIL"}).exitCode == 0) return python;
  }
  return std::string();
}

// The arguments reach the program as they are, without a shell, so paths and "name=value" pairs
// need no quoting.
ProcessResult tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {PARALLAXOR_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return interop::run(argv);
}

// The exit code is not looked at: the callers compare the bytes, and a tag that ExifTool does not
// find shows up as a difference.
Bytes exiftoolBinary(const std::string& tag, const std::string& path) {
  const ProcessResult r = interop::run({"exiftool", "-b", "-" + tag, path});
  return Bytes(r.out.begin(), r.out.end());
}

// The inputs of one run in a directory of its own, so that no command sees the result of another.
// dir must stay the first member, because the initialisers of photo and out use it. The
// constructor does not write photo; the test does that before it runs a command.
struct Files {
  testsupport::TempDir dir;
  std::string photo = dir.file("photo.jpg");
  std::string out = dir.file("out.jpg");

  Files() {
    testsupport::writeFile(dir.file("config.json"),
                           testsupport::bytesOf(testsupport::kTrailerPhotoConfig));
    testsupport::writeFile(dir.file("jps.jpg"), testsupport::makeJpeg(64, 24, 2));
    // 16 * 12 = 192 bytes, which fits the widths and heights of 16 and 12 that the write commands
    // set. The same file serves as depth buffer, depth map and segment mask.
    testsupport::writeFile(dir.file("depth.raw"), testsupport::pattern(16 * 12, 3));
    testsupport::writeFile(dir.file("clear.jpg"), testsupport::makeJpeg(64, 48, 4));
    testsupport::writeFile(dir.file("new.jpg"), testsupport::makeJpeg(64, 48, 5));
  }
  // The result always goes to out, so a command built from this needs writesOut set in the table
  // below.
  std::vector<std::string> capture(const std::string& from, bool gdepth) const {
    std::vector<std::string> args = {"capture",
                                     "--jpeg",
                                     from,
                                     "--config",
                                     dir.file("config.json"),
                                     "--jps",
                                     dir.file("jps.jpg"),
                                     "--depth-buffer",
                                     dir.file("depth.raw"),
                                     "--depth-map",
                                     dir.file("depth.raw"),
                                     "--clear-image",
                                     dir.file("clear.jpg"),
                                     "-o",
                                     out};
    if (gdepth) args.push_back("--gdepth");
    return args;
  }
};

// One command; it leaves its result in photo, or in out when it writes there.
struct Command {
  const char* name;
  // A plain function pointer, which a lambda without captures converts to. The table can therefore
  // be built before any Files exists, and the paths of the run come in through the parameter.
  std::vector<std::string> (*args)(const Files& f);
  // Selects the file that the test reads afterwards. If it stayed false for a command that writes
  // to out, the test would read the unchanged input and stop at its check that the bytes differ.
  bool writesOut = false;
  bool onCapturedPhoto = false;  // strip: the photo holds our data (with the same trailer)
};

// The trailing values are writesOut and onCapturedPhoto; where they are left out, both are false
// and the command edits a plain camera photo in place.
const std::vector<Command> kCommands = {
    {"capture", [](const Files& f) { return f.capture(f.photo, false); }, true},
    {"capture --gdepth", [](const Files& f) { return f.capture(f.photo, true); }, true},
    {"write depth --buffer-field",
     [](const Files& f) {
       return std::vector<std::string>{"write",
                                       "depth",
                                       f.photo,
                                       "--buffer-field",
                                       "depthBuffer=" + f.dir.file("depth.raw"),
                                       "--set",
                                       "depthBufferWidth=16",
                                       "--set",
                                       "depthBufferHeight=12"};
     }},
    {"write depth --set",
     [](const Files& f) {
       // Changes one integer and brings no buffer, unlike the entry above. The next entry makes
       // the same change but sends the result to another file, so both ways of writing are
       // covered.
       return std::vector<std::string>{"write", "depth", f.photo, "--set", "touchCoordXLast=5"};
     }},
    {"write depth -o",
     [](const Files& f) {
       return std::vector<std::string>{"write", "depth", f.photo, "--set", "touchCoordXLast=5",
                                       "-o",    f.out};
     },
     true},
    {"write segment --buffer-field",
     [](const Files& f) {
       return std::vector<std::string>{"write",
                                       "segment",
                                       f.photo,
                                       "--buffer-field",
                                       "maskBuffer=" + f.dir.file("depth.raw"),
                                       "--set",
                                       "maskWidth=16",
                                       "--set",
                                       "maskHeight=12"};
     }},
    {"refocus --set",
     [](const Files& f) {
       return std::vector<std::string>{"refocus", f.photo, "--set", "dofLevel=4"};
     }},
    {"refocus --buffer-field clearImage",
     [](const Files& f) {
       return std::vector<std::string>{"refocus", f.photo, "--buffer-field",
                                       "clearImage=" + f.dir.file("clear.jpg")};
     }},
    {"refocus --image",
     [](const Files& f) {
       // The new picture is 64x48 like the camera's, which the Pillow check relies on: it expects
       // that size for the first frame.
       return std::vector<std::string>{"refocus", f.photo,     "--image", f.dir.file("new.jpg"),
                                       "--set",   "dofLevel=4"};
     }},
    {"strip",
     [](const Files& f) {
       // A strip needs data to remove, because the test demands that the file changes; hence the
       // captured photo for this entry and the next.
       return std::vector<std::string>{"strip", f.photo};
     },
     false, true},
    {"strip depth",
     [](const Files& f) {
       return std::vector<std::string>{"strip", f.photo, "depth"};
     },
     false, true},
};

// What ExifTool and Pillow find wrong in the photo at path against what its trailer promised.
// itemBytes: the Dynamic Depth items that an export puts in front of that trailer.
std::vector<std::string> readersFaults(const std::string& path, const TrailerPhoto& photo,
                                       const std::string& python, size_t itemBytes = 0) {
  // An empty list means that no installed reader found a difference. A missing program adds no
  // fault, so with neither installed the list is empty too.
  std::vector<std::string> faults;
  if (interop::haveProgram("exiftool")) {
    for (size_t i = 0; i < photo.mpImages.size(); ++i) {
      // The primary picture counts as the first MP image, so index 0 of mpImages is ExifTool's
      // MPImage2.
      const std::string tag = "MPImage" + std::to_string(i + 2);
      if (exiftoolBinary(tag, path) != photo.mpImages[i]) faults.push_back("ExifTool -b -" + tag);
    }
    const Bytes trailer = exiftoolBinary("Trailer", path);
    // The size is compared first, which keeps std::equal inside the extracted bytes. With 500 item
    // bytes and a trailer of 4000, ExifTool must give 4500 bytes, and the comparison starts at
    // byte 500.
    if (trailer.size() != itemBytes + photo.trailer.size() ||
        !std::equal(photo.trailer.begin(), photo.trailer.end(),
                    trailer.begin() + static_cast<long>(itemBytes))) {
      faults.push_back("ExifTool -b -Trailer");
    }
    if (!photo.video.empty()) {
      const ProcessResult r =
          interop::run({"exiftool", "-s3", "-XMP-GCamera:MicroVideoOffset", path});
      // MicroVideoOffset counts back from the end of the file, so it equals the video's size as
      // long as the video comes last. The -s3 option prints the bare value and a newline.
      if (r.out != std::to_string(photo.video.size()) + "\n") {
        faults.push_back("ExifTool MicroVideoOffset: " + r.out);
      }
    }
  }
  // Without further MP images the file is an ordinary JPEG and Pillow would not name it MPO, so
  // the check is left out.
  if (!python.empty() && !photo.mpImages.empty()) {
    const ProcessResult r = interop::run({python, "-c", kPillowFrames, path});
    // The first size is fixed, so callers must pass photos whose primary picture is 64x48. One
    // second image of the same size makes the whole line "MPO 64x48 64x48".
    std::string expected = "MPO 64x48";
    for (const Bytes& image : photo.mpImages) {
      int width = 0;
      int height = 0;
      testsupport::decodeJpeg(image, &width, &height);
      expected += " " + std::to_string(width) + "x" + std::to_string(height);
    }
    if (r.exitCode != 0 || r.out != expected + "\n") {
      faults.push_back("Pillow: " + r.out + r.err + " (" + expected + " expected)");
    }
  }
  return faults;
}

}  // namespace

// Runs each of the eleven commands on both kinds of trailer. Where ExifTool or Pillow is missing,
// the run still goes on with the suite's own trailer check.
TEST(TrailersReadByOthers, EveryWriteCommandLeavesMpImagesAndTheVideoWhereReadersFindThem) {
  const std::string python = pillowPython();
  if (!interop::haveProgram("exiftool")) std::cout << "exiftool is not installed: not asked\n";
  if (python.empty()) std::cout << "Pillow is not installed: not asked\n";
  const Bytes camera = interop::cameraJpeg(64, 48, 1);
  ASSERT_FALSE(camera.empty());
  // The photo a strip starts from: a capture of the camera JPEG, then the same trailer.
  Bytes captured;
  {
    // Only the bytes of the result are kept from this block. They carry no trailer yet; the loop
    // below adds one, so that its exact content is known for the comparison.
    Files f;
    testsupport::writeFile(f.photo, camera);
    const ProcessResult r = tool(f.capture(f.photo, true));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    captured = testsupport::readFile(f.out);
  }
  struct Kind {
    const char* name;
    std::vector<Bytes> mpImages;
    Bytes video;
    // Byte order of the MPF data; "MM" in the name of the second kind is the TIFF mark for
    // big-endian.
    bool bigEndian;
  };
  // Pillow's MPO reader decodes every frame at the primary's size, as in a stereo pair.
  const std::vector<Kind> kinds = {
      {"MPF and Motion Photo",
       {testsupport::makeJpeg(64, 48, 7)},
       testsupport::fakeMp4(4000, 9),
       false},
      {"MPF (MM), two images",
       {testsupport::makeJpeg(64, 48, 7), testsupport::makeJpeg(64, 48, 8)},
       Bytes(),
       true},
  };
  for (const Kind& kind : kinds) {
    for (const Command& command : kCommands) {
      SCOPED_TRACE(std::string(kind.name) + ": " + command.name);
      const TrailerPhoto photo = testsupport::cameraPhotoWithTrailer(
          command.onCapturedPhoto ? captured : camera, kind.mpImages, kind.video, kind.bigEndian);
      Files f;
      testsupport::writeFile(f.photo, photo.bytes);
      // The untouched photo must satisfy the readers first, so that a fault found after the
      // command can be put down to the command.
      ASSERT_TRUE(readersFaults(f.photo, photo, python).empty())
          << testsupport::joined(readersFaults(f.photo, photo, python));
      const ProcessResult r = tool(command.args(f));
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const std::string result = command.writesOut ? f.out : f.photo;
      const Bytes after = testsupport::readFile(result);
      // A command that reports success but leaves the photo as it was would pass every trailer
      // check below, so a change is required here.
      ASSERT_NE(after, photo.bytes);
      std::vector<std::string> faults = testsupport::trailerFaults(after, photo);
      const std::vector<std::string> readers = readersFaults(result, photo, python);
      // The suite's own findings and those of the readers go into one list, so a failure shows
      // both. The EXPECT lets the loop go on to the next command, while the ASSERTs above end the
      // test.
      faults.insert(faults.end(), readers.begin(), readers.end());
      EXPECT_TRUE(faults.empty()) << testsupport::joined(faults);
    }
  }
}

// Both exports of a depth photo made from such a camera photo: the Dynamic Depth items go in
// front of the trailer, which readers still find whole, and the way back puts it behind the EOI.
TEST(TrailersReadByOthers, BothExportsKeepMpImagesAndTheVideoWhereReadersFindThem) {
  const std::string python = pillowPython();
  const Bytes camera = interop::cameraJpeg(64, 48, 1);
  ASSERT_FALSE(camera.empty());
  const std::vector<std::pair<std::vector<Bytes>, Bytes>> kinds = {
      {{testsupport::makeJpeg(64, 48, 7)}, testsupport::fakeMp4(4000, 9)},
      {{testsupport::makeJpeg(64, 48, 7), testsupport::makeJpeg(64, 48, 8)}, Bytes()}};
  for (const auto& kind : kinds) {
    // The last argument is the byte order: the kind without a video is the big-endian one, as in
    // the test above.
    const TrailerPhoto photo =
        testsupport::cameraPhotoWithTrailer(camera, kind.first, kind.second, kind.second.empty());
    for (const char* profile : {"android", "lossless"}) {
      SCOPED_TRACE(std::string(kind.second.empty() ? "MPF (MM), two images" : "Motion Photo") +
                   ", profile " + profile);
      Files f;
      testsupport::writeFile(f.photo, photo.bytes);
      // The export starts from the output of a capture, so the trailer has to survive two steps
      // before it is checked.
      ASSERT_EQ(tool(f.capture(f.photo, true)).exitCode, 0);
      const std::string dd = f.dir.file("dd.jpg");
      const ProcessResult r =
          tool({"export", "--dynamic-depth", f.out, "-o", dd, "--profile", profile});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(r.out.find("MPF image(s) stay behind the items"), std::string::npos) << r.out;
      // Compares two truth values: the message has to appear when there is a video and has to be
      // absent when there is none.
      EXPECT_EQ(r.out.find("Motion Photo video") != std::string::npos, !kind.second.empty())
          << r.out;
      Bytes exported = testsupport::readFile(dd);
      const stereo::dd::Container c = stereo::dd::readContainer(testsupport::view(exported));
      ASSERT_TRUE(c.valid());
      // The difference is the length of the items between the end of the primary picture and the
      // trailer. If the primary ends at 10000 and the items at 16000, the trailer is expected 6000
      // bytes into what ExifTool extracts.
      EXPECT_TRUE(readersFaults(dd, photo, python, c.itemsEnd() - c.primaryEnd).empty())
          << testsupport::joined(readersFaults(dd, photo, python, c.itemsEnd() - c.primaryEnd));
      // The second run of the tool supplies the message and happens only when the expectation
      // fails, since the streamed part is not evaluated otherwise.
      EXPECT_EQ(tool({"check", dd}).exitCode, 0) << tool({"check", dd}).out;

      const std::string back = f.dir.file("back.jpg");
      const ProcessResult gdepth = tool({"export", "--gdepth", dd, "-o", back});
      ASSERT_EQ(gdepth.exitCode, 0) << gdepth.err;
      std::vector<std::string> faults =
          testsupport::trailerFaults(testsupport::readFile(back), photo);
      // No item bytes are passed here, so the default of 0 demands that the trailer again follows
      // the primary picture directly, with no items left in between.
      const std::vector<std::string> readers = readersFaults(back, photo, python);
      faults.insert(faults.end(), readers.begin(), readers.end());
      EXPECT_TRUE(faults.empty()) << testsupport::joined(faults);
      EXPECT_EQ(tool({"check", back}).exitCode, 0) << tool({"check", back}).out;
    }
  }
}

#endif  // PARALLAXOR_TOOL_PATH
