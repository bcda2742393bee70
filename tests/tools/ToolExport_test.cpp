// export: the demo photo to Dynamic Depth and back, and what inspect and check then show.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Parallaxor.h"
#include "ToolRunner.h"
#include "format/DepthCodec.h"
#include "container/DynamicDepthRead.h"
#include "format/DynamicDepth.h"

using namespace tooltest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The result is read against the same bytes later on, as when itemBytes is given this file's view
// again, so a caller keeps the buffer in place and unchanged while it uses the container.
stereo::dd::Container containerOf(Bytes& file) {
  return stereo::dd::readContainer(testsupport::view(file));
}

// The Google record's depth map, copied before the pool goes.
Bytes googleDepthMap(const std::string& path) {
  // Locals are destroyed in reverse order: the record goes first, then the reader. The bytes
  // returned are a copy, so they outlive both.
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  std::unique_ptr<stereo::GoogleStereoInfo> info(px->readGoogleStereoInfo(path));
  // A photo without a Google record gives empty bytes here, so it shows up as a difference where
  // the caller compares it with a real depth map.
  return info == nullptr ? Bytes() : testsupport::copyOf(info->depthMap);
}

}  // namespace

// Each profile makes the whole trip on its own files: export, a reading by the library, the tool's
// inspect and check, then the export back to GDepth. The library's reading is the yardstick for
// the numbers that inspect prints.
TEST(ToolExport, DemoPhotoGoesToDynamicDepthAndBack) {
  testsupport::TempDir dir;
  const std::string photo = demoOutput().photo;
  for (const char* profile : {"android", "lossless"}) {
    SCOPED_TRACE(profile);
    const std::string dd = dir.file(std::string(profile) + ".jpg");
    const ToolRun run =
        runTool({"export", "--dynamic-depth", photo, "-o", dd, "--profile", profile});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("Dynamic Depth photo"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("profile ") + profile), std::string::npos) << run.out;
    Bytes file = readFile(dd);
    const stereo::dd::Container c = containerOf(file);
    ASSERT_TRUE(c.valid());
    // The last item has to end exactly where the file does, so neither missing nor surplus bytes
    // pass.
    EXPECT_EQ(c.itemsEnd(), file.size());

    const ToolRun inspect = runTool({"inspect", dd});
    ASSERT_EQ(inspect.code, 0);
    EXPECT_NE(inspect.out.find("Dynamic Depth: primary image ends at"), std::string::npos);
    EXPECT_NE(inspect.out.find("android/depthmap"), std::string::npos);
    EXPECT_NE(inspect.out.find("original image android/original"), std::string::npos);
    const ToolRun json = runTool({"inspect", dd, "--json"});
    rapidjson::Document doc;
    ASSERT_TRUE(parseJson(json.out, doc));
    // The type is asserted before the lookups below, because a photo without a container has null
    // under this key and RapidJSON cannot index null by name.
    ASSERT_TRUE(doc["dynamicDepth"].IsObject());
    EXPECT_TRUE(doc["dynamicDepth"]["valid"].GetBool());
    // Equal counts are asserted first, so that index 1 exists on both sides or on neither.
    ASSERT_EQ(doc["dynamicDepth"]["items"].Size(), c.items.size());
    EXPECT_EQ(doc["dynamicDepth"]["items"][1]["length"].GetUint64(), c.items[1].length);
    EXPECT_STREQ(doc["dynamicDepth"]["depthMap"]["depthUri"].GetString(), "android/depthmap");
    const ToolRun check = runTool({"check", dd});
    EXPECT_EQ(check.code, 0) << check.out;
    // Exit code 0 is not enough: check also exits 0 with warnings and notes. The search for the
    // prefix rules out those about the container as well.
    EXPECT_EQ(check.out.find("Dynamic Depth:"), std::string::npos) << check.out;

    const std::string back = dir.file(std::string(profile) + "-gdepth.jpg");
    const ToolRun gdepth = runTool({"export", "--gdepth", dd, "-o", back});
    ASSERT_EQ(gdepth.code, 0) << gdepth.err;
    Bytes backBytes = readFile(back);
    // It is found that must be false, not just valid: the way back leaves no container at all,
    // rather than a broken one.
    EXPECT_FALSE(containerOf(backBytes).found);
    // Only the lossless profile, which stores the map as a PNG, has to return the depth map byte
    // for byte. The android profile is held to the structural checks above.
    if (std::string(profile) == "lossless") {
      EXPECT_EQ(googleDepthMap(back), googleDepthMap(photo));
    }
  }
}

TEST(ToolExport, InspectJsonHasNoContainerForOurOwnPhoto) {
  const ToolRun json = runTool({"inspect", demoOutput().photo, "--json"});
  rapidjson::Document doc;
  ASSERT_TRUE(parseJson(json.out, doc));
  // The key is present with a null value, so a script can look it up in any inspected photo and
  // test for null.
  ASSERT_TRUE(doc.HasMember("dynamicDepth"));
  EXPECT_TRUE(doc["dynamicDepth"].IsNull());
}

// The directory still lists the full lengths after the cut, so the items need one byte more than
// the file has. Check must fail on that, while inspect still describes the photo and calls it
// damaged.
TEST(ToolExport, CheckFindsItemsThatDoNotFitTheDirectory) {
  testsupport::TempDir dir;
  const std::string dd = dir.file("dd.jpg");
  ASSERT_EQ(runTool({"export", "--dynamic-depth", demoOutput().photo, "-o", dd}).code, 0);
  Bytes file = readFile(dd);
  file.pop_back();  // the last item is one byte short
  writeFile(dd, file);
  const ToolRun check = runTool({"check", dd});
  EXPECT_EQ(check.code, 1);
  EXPECT_NE(check.out.find("Dynamic Depth: the items need"), std::string::npos) << check.out;
  const ToolRun inspect = runTool({"inspect", dd});
  EXPECT_NE(inspect.out.find("damaged"), std::string::npos) << inspect.out;
}

// A photo whose Google values come only from its Dynamic Depth items: read shows what the
// library imported and names the container as their store.
TEST(ToolExport, ReadGoogleShowsTheValuesImportedFromTheContainer) {
  testsupport::TempDir dir;
  const std::string dd = dir.file("dd.jpg");
  // With --no-legacy the values have no second home in the photo, so whatever read prints below
  // must have come through the container. The lossless profile is the reason for image/png as the
  // depth's type.
  ASSERT_EQ(runTool({"export", "--dynamic-depth", demoOutput().photo, "-o", dd, "--profile",
                     "lossless", "--no-legacy"})
                .code,
            0);
  const ToolRun run = runTool({"read", "google", dd, "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  rapidjson::Document doc;
  ASSERT_TRUE(parseJson(run.out, doc)) << run.out;
  ASSERT_TRUE(doc.HasMember("depthFormat")) << run.out;
  EXPECT_STREQ(doc["depthFormat"].GetString(), "RangeInverse");
  EXPECT_STREQ(doc["depthMime"].GetString(), "image/png");
  EXPECT_STREQ(doc["imageMime"].GetString(), "image/jpeg");
  EXPECT_LT(doc["depthNear"].GetDouble(), doc["depthFar"].GetDouble());
  // The list may name other stores too and its order is not fixed here, so one match anywhere is
  // enough.
  bool named = false;
  for (const auto& store : doc["found"].GetArray()) {
    named = named || std::string(store.GetString()) == "Dynamic Depth items";
  }
  EXPECT_TRUE(named) << run.out;
  // The second run has no --json: the text form must not report the imported values as missing
  // either.
  const ToolRun text = runTool({"read", "google", dd});
  EXPECT_EQ(text.err.find("not found"), std::string::npos) << text.err;
}

// A capture without --gdepth holds only the depth buffer: the export takes it, with the
// configuration's GDepth range, and the result passes check with the ball nearer than the sky.
TEST(ToolExport, ACaptureWithoutGDepthExportsItsDepthBuffer) {
  testsupport::TempDir dir;
  const DemoOutput& demo = demoOutput();
  const std::string photo = dir.file("buffer-only.jpg");
  const ToolRun captured =
      runTool({"capture", "--jpeg", demo.input("camera.jpg"), "--config", demo.input("config.json"),
               "--depth-buffer", demo.input("depth-buffer.raw"), "-o", photo});
  ASSERT_EQ(captured.code, 0) << captured.err;
  const std::string dd = dir.file("buffer-only-dd.jpg");
  const ToolRun run = runTool(
      {"export", "--dynamic-depth", photo, "--config", demo.input("config.json"), "-o", dd});
  ASSERT_EQ(run.code, 0) << run.err;
  // The whole sentence is matched, so the buffer's size, the inversion of its codes and the 17 m
  // to 112 m range are pinned together. A change to the demo's configuration or to this wording
  // has to be made here too.
  EXPECT_NE(run.out.find("note: no GDepth depth map: the depth buffer (DEPTHBF, 320 x 240) "
                         "exported as disparity, RangeInverse codes 255 - value, Near 17 m, "
                         "Far 112 m (the range given)"),
            std::string::npos)
      << run.out;
  // -q keeps the line that names the output and drops its notes.
  const ToolRun quiet = runTool({"export", "--dynamic-depth", photo, "--config",
                                 demo.input("config.json"), "-o", dir.file("quiet-dd.jpg"), "-q"});
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_NE(quiet.out.find("quiet-dd.jpg: Dynamic Depth photo"), std::string::npos) << quiet.out;
  // Both streams are joined before the search, so a note that merely moved to the other stream
  // would still be caught.
  EXPECT_EQ((quiet.out + quiet.err).find("note:"), std::string::npos) << quiet.out << quiet.err;
  const ToolRun check = runTool({"check", dd});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(check.out.find("Dynamic Depth:"), std::string::npos) << check.out;

  Bytes file = readFile(dd);
  const stereo::dd::Container c = containerOf(file);
  ASSERT_TRUE(c.valid());
  // This is a reference into c, so c must outlive each use of d, including those inside the lambda
  // below.
  const stereo::dd::DepthMap& d = c.cameras[0].depthMap;
  EXPECT_EQ(d.format, "RangeInverse");
  EXPECT_FALSE(d.confidenceUri.empty());
  stereo::dd::GreyImage depth;
  ASSERT_TRUE(stereo::dd::decodeGreyJpeg(
      stereo::dd::itemBytes(testsupport::view(file), *c.itemByUri(d.depthUri)), depth));
  // The width is asserted because the lambda uses 320 as its row stride; with another width it
  // would read the wrong samples.
  ASSERT_EQ(depth.width, 320);
  // The codes have 8 bits, so 255 is passed as the largest one. The result is in the unit of near
  // and far, here metres.
  auto metres = [&](int x, int y) {
    return stereo::dd::decodeDepth(d.format, d.near, d.far, depth.samples[y * 320 + x], 255);
  };
  // The ball's centre (340, 540 of the 1024 x 768 scene) and the sky above the hills.
  EXPECT_LT(metres(106, 169), 21.0);
  // The two limits lie near opposite ends of the 17 m to 112 m range, so a map with its codes the
  // wrong way round fails, while small losses from the JPEG coding pass.
  EXPECT_GT(metres(160, 10), 100.0);

  // Without the configuration the capture's default range is taken, and said.
  const ToolRun defaults =
      runTool({"export", "--dynamic-depth", photo, "-o", dir.file("defaults.jpg")});
  // The same photo is exported again, this time without --config. That is no error, but the output
  // has to tell the user that the range was assumed.
  ASSERT_EQ(defaults.code, 0) << defaults.err;
  EXPECT_NE(defaults.out.find("the capture's default range"), std::string::npos) << defaults.out;
}
