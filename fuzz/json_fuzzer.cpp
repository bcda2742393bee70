// JsonParser and the capture configuration over an arbitrary text, the mask decode included; the facade's verify-level queries; and, on one option bit, a whole capture through
// the facade with the text as its configuration, whose result must unpack and read.
//
// Input: one option byte, then the JSON text (so the text stays whole in the seeds).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Parallaxor.h"
#include "base/Switches.h"
#include "bytes/BufferManager.h"
#include "records/JsonParser.h"
#include "records/CaptureConfig.h"
#include "format/PackInfo.h"
#include "container/PackerManager.h"
#include "records/IParser.h"
#include "records/ParserFactory.h"
#include "bytes/Utils.h"

using namespace stereo;
using fuzzsupport::Bytes;
using fuzzsupport::check;
using fuzzsupport::touch;

namespace {

// A mask is allocated as large as the configuration states (up to the 32-bit limit); past this
// the fuzzer would only measure the machine's memory.
constexpr int64_t kMaxMaskBytes = int64_t{1} << 24;

// An index one past the end gives null, so loops that run to size() inclusive also try the call
// with that name absent.
const std::string* name(const std::vector<std::string>& names, size_t i) {
  return i < names.size() ? &names[i] : nullptr;
}

// Results are ignored: the lookups only have to survive any text. The loops make 4 x 3 x 7 = 84
// name combinations, nulls included, and put each to four getters, so keys are also asked for as
// types they do not have.
void lookups(const JsonParser& json) {
  static const std::vector<std::string> objects = {"mask_info", "focus_info", "GDepth"};
  static const std::vector<std::string> subs = {"mask", "width"};
  static const std::vector<std::string> props = {"width", "mask", "is_face", "Mime", "Near", ""};
  for (size_t o = 0; o <= objects.size(); ++o) {
    for (size_t s = 0; s <= subs.size(); ++s) {
      for (size_t p = 0; p <= props.size(); ++p) {
        const std::string* object = name(objects, o);
        const std::string* sub = name(subs, s);
        const std::string* prop = name(props, p);
        json.getValueIntFromObject(object, sub, prop);
        json.getValueDoubleFromObject(object, sub, prop);
        json.getValueStringFromObject(object, sub, prop);
        json.getValueBoolFromObject(object, sub, prop);
      }
    }
  }
  const std::string maskInfo = "mask_info", mask = "mask", faces = "face_detections",
                    left = "left";
  json.getInt2DArrayFromObject(&maskInfo, &mask);
  json.getInt2DArrayFromObject(nullptr, &faces);
  json.getInt2DArrayFromObject(nullptr, nullptr);
  const int count = json.getArrayLength(&faces);
  json.getArrayLength(&maskInfo);
  // Starts before the first element and runs past the last: a count of 2 asks for -1 to 3. The cap
  // of 64 bounds the work when the text holds a huge array.
  for (int i = -1; i <= count + 1 && i < 64; ++i) {
    json.getObjectPropertyValueFromArray(&faces, i, &left);
  }
}

// A rejected text passes, since refusing is a valid outcome; the checks bind only a configuration
// that the parser accepted.
void configChecks(const StereoBuffer& text, bool maskAllowed) {
  const Result<CaptureConfig> parsed = parseCaptureConfig(text);
  if (!parsed.isOk()) return;
  const CaptureConfig& config = parsed.value();
  // A count of -1 is exempt. Any other negative count would turn into a huge size_t and fail the
  // comparison.
  check(config.faceCount == -1 || config.faces.size() == static_cast<size_t>(config.faceCount),
        "one face entry per element of face_detections");
  check(config.jpsWidth >= 0 && config.jpsHeight >= 0, "a JPS size below 0");
  for (const Status& ignored : config.ignored) check(!ignored.isOk(), "an ignored value without a reason");
  config.touchX();
  config.touchY();
  // The mask is decoded only after this gate, because decoding is what allocates the stated size.
  if (!maskAllowed) return;
  const Result<StereoBuffer> mask = decodeMaskBuffer(config);
  if (mask.isOk() && !mask->isEmpty()) {
    // Multiplied in 64 bits, so two large int sides cannot overflow before the comparison.
    check(int64_t{config.maskWidth} * config.maskHeight == mask->size,
          "mask is not width x height bytes");
    touch(mask.value());
  }
}

// Whether the mask this configuration states is small enough to be made here.
bool maskIsSmall(const StereoBuffer& text) {
  // An unreadable configuration counts as small: configChecks stops before any decoding, and a
  // capture may still run with the text.
  const Result<CaptureConfig> config = parseCaptureConfig(text);
  if (!config.isOk()) return true;
  // The limit is inclusive: 4096 x 4096 is exactly 2^24 and passes, 4097 x 4096 does not.
  return int64_t{config->maskWidth} * config->maskHeight <= kMaxMaskBytes;
}

// Everything a capture needs besides its configuration, with fixed sizes and seeds, so a failing
// input replays with the same bytes.
struct CaptureInputs {
  Bytes camera = fuzzsupport::makeJpeg(32, 24, 1);
  Bytes jps = fuzzsupport::makeJpeg(32, 12, 2);
  Bytes clearImage = fuzzsupport::makeJpeg(16, 12, 3);
  Bytes depthBuffer = fuzzsupport::pattern(16 * 12 * 2, 4);
  Bytes depthMap = fuzzsupport::pattern(16 * 12, 5);
  Bytes ldc = fuzzsupport::pattern(16 * 12 * 2, 6);
  Bytes debug = fuzzsupport::pattern(300, 7);
};

// Reads one kind of record back from an unpacked capture. The damage check comes before read(), so
// broken XMP is reported as such; the values read are not compared with anything.
template <typename Record>
void readBack(PackInfo& info) {
  Record record;
  const std::unique_ptr<IParser> parser = parserFor(record, ParserStores::of(info));
  check(!parser->hasDamagedStore(), "a capture wrote XMP that does not parse");
  parser->read();
}

void capture(StereoBuffer& config, bool gdepth) {
  // Built on the first capture and kept for the whole run, which spares encoding the pictures for
  // each input. The views below borrow these bytes.
  static CaptureInputs* inputs = new CaptureInputs();
  StereoCaptureInfo info;
  info.jpgBuffer = fuzzsupport::view(inputs->camera);
  info.jpsBuffer = fuzzsupport::view(inputs->jps);
  info.clearImage = fuzzsupport::view(inputs->clearImage);
  info.depthBuffer = fuzzsupport::view(inputs->depthBuffer);
  info.depthMap = fuzzsupport::view(inputs->depthMap);
  info.ldcBuffer = fuzzsupport::view(inputs->ldc);
  info.debugBuffer = fuzzsupport::view(inputs->debug);
  info.configBuffer = config;
  info.debugDir = "IMG_fuzz.jpg";

  // Set on each capture, so the choice of an earlier input does not carry over to this one.
  stereo::setGdepthEnabled(gdepth);
  // Declared before the result and the unpacked record, so it is destroyed after them; its end
  // frees the pool's buffers.
  android::sp<Parallaxor> px = new Parallaxor();
  StereoBuffer out;
  px->parseInfoAndWriteJPGHeader(&info, out, Parallaxor::TYPE_CAPTURE);
  // An empty result means that the capture was refused, which is allowed. Once there is output, it
  // has to be a JPEG that unpacks and reads.
  if (out.isEmpty()) return;
  check(out.size >= 2 && out.data[0] == 0xFF && out.data[1] == 0xD8,
        "capture result does not start with SOI");
  PackerManager manager;
  std::unique_ptr<PackInfo> packInfo(manager.unpack(out));
  check(!packInfo->extendedXmpDamaged, "a capture wrote extended XMP that does not join");
  readBack<StereoDepthInfo>(*packInfo);
  readBack<StereoConfigInfo>(*packInfo);
  readBack<StereoBufferInfo>(*packInfo);
  readBack<SegmentMaskInfo>(*packInfo);
  readBack<GoogleStereoInfo>(*packInfo);
}

}  // namespace

// Runs once before the first input, so the quiet log and the disabled buffer dumps hold for the
// whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::quietLogs();
  stereo::setBufferDumpEnabled(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Bit 0 asks for a capture and bit 1 turns GDepth on in it: 3 captures with GDepth, 1 without,
  // and 2 alone captures nothing.
  const uint8_t options = data[0];
  Bytes text(data + 1, data + size);
  StereoBuffer buffer = fuzzsupport::view(text);

  {
    JsonParser json(buffer);
    lookups(json);
  }
  // Decided once for both users of the mask, the direct decoding and the capture, so neither
  // allocates an oversized one.
  const bool small = maskIsSmall(buffer);
  configChecks(buffer, small);
  {
    // The scope releases this instance before capture creates its own.
    android::sp<Parallaxor> px = new Parallaxor();
    px->getGeoVerifyLevel(buffer);
    px->getPhoVerifyLevel(buffer);
    px->getQavChaVerifyLevel(buffer);
  }
  if ((options & 1) && small) capture(buffer, (options & 2) != 0);
  // Comes last, when the parsers, facades and unpacked records above are out of scope: no view is
  // left in use, and buffers do not pile up from one input to the next.
  BufferManager::releaseAll();
  return 0;
}
