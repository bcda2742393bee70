// write and refocus: edit a record of a stored photo in place through the facade's writes.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Parallaxor.h"
#include "packer/JpgPacker.h"
#include "tools/Cli.h"
#include "facade/StereoDataRemover.h"
#include "tools/Capture.h"
#include "tools/Commands.h"
#include "tools/Holdings.h"
#include "tools/LibraryReason.h"
#include "tools/Records.h"
#include "tools/Segments.h"
#include "utils/ImageDecode.h"
#include "utils/Utils.h"

namespace cli {

namespace {

const char kWriteHelp[] =
    "usage: parallaxor write depth|segment FILE [--set NAME=VALUE ...]\n"
    "                        [--buffer-field NAME=FILE ...] [--clear-buffer NAME ...]\n"
    "\n"
    "Changes the depth or segment record of a photo in place. The record is read from the file\n"
    "first, so the fields you do not name keep their values; every other record and the\n"
    "picture stay as they are. The file is replaced only when the new photo is complete.\n"
    "\n"
    "  --set NAME=VALUE         an integer field by its record name, e.g. touchCoordXLast=120\n"
    "  --buffer-field NAME=FILE a buffer field from a file, e.g. depthBuffer=depth.raw\n"
    "  --clear-buffer NAME      removes the buffer from the photo, e.g. debugBuffer\n"
    "\n"
    "depth fields:   %s\n"
    "depth buffers:  %s\n"
    "segment fields: %s\n"
    "segment buffers: %s\n"
    "\n"
    "example: parallaxor write depth photo.jpg --set touchCoordXLast=120 --set "
    "touchCoordYLast=80\n";

const char kRefocusHelp[] =
    "usage: parallaxor refocus FILE [--image NEW.jpg] [--set NAME=VALUE ...]\n"
    "                        [--buffer-field NAME=FILE ...] [--clear-buffer NAME ...]\n"
    "\n"
    "Stores a refocused picture and the refocus configuration that goes with it. With --image\n"
    "the picture of FILE (from its first quantisation table on) is replaced by NEW.jpg's; the\n"
    "configuration is read from the file first, so fields you do not name keep their values.\n"
    "\n"
    "  --image NEW.jpg          the refocused picture (a complete JPEG)\n"
    "  --set NAME=VALUE         a config field, e.g. dofLevel=4, convOffset=0.5, isFace=1,\n"
    "                           focusInfo.focusLeft=100, fdInfoArray[0].faceTop=40\n"
    "  --buffer-field NAME=FILE ldcBuffer or clearImage (a JPEG) from a file\n"
    "  --clear-buffer NAME      removes ldcBuffer or clearImage from the photo\n"
    "\n"
    "config fields: %s\n"
    "\n"
    "example: parallaxor refocus photo.jpg --image refocused.jpg --set dofLevel=4\n";

struct Edit {
  std::vector<std::pair<std::string, std::string>> sets;
  std::vector<std::pair<std::string, Bytes>> buffers;
  std::vector<std::string> clears;
  bool depthMapEncoded = false;  // raw depth given, stored as its PNG
};

bool splitAssignment(const std::string& text, std::string& name, std::string& value) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  name = text.substr(0, eq);
  value = text.substr(eq + 1);
  return true;
}

Record scratchRecord(RecordKind kind) {
  Record record;
  record.kind = kind;
  record.depth.reset(new stereo::StereoDepthInfo());
  record.segment.reset(new stereo::SegmentMaskInfo());
  record.config.reset(new stereo::StereoConfigInfo());
  return record;
}

// Parses --set and --buffer-field. Usage errors return 2, unreadable files 1, -1 to go on.
int parseEdit(const std::string& command, RecordKind kind, const Args& args, Edit& edit) {
  Record scratch = scratchRecord(kind);
  std::string error;
  for (const std::string& text : args.values("set")) {
    std::string name;
    std::string value;
    if (!splitAssignment(text, name, value)) {
      return usage(command, "--set takes NAME=VALUE, not '" + text + "'");
    }
    Field field;
    if (!settableField(scratch, name, false, field, error) ||
        !setFieldFromText(field, value, error)) {
      return usage(command, error);
    }
    edit.sets.emplace_back(name, value);
  }
  for (const std::string& text : args.values("buffer-field")) {
    std::string name;
    std::string path;
    if (!splitAssignment(text, name, path) || path.empty()) {
      return usage(command, "--buffer-field takes NAME=FILE, not '" + text + "'");
    }
    Field field;
    if (!settableField(scratch, name, true, field, error)) return usage(command, error);
    Bytes bytes;
    if (!readFile(path, bytes, error)) return fail(error);
    edit.buffers.emplace_back(name, std::move(bytes));
  }
  for (const std::string& name : args.values("clear-buffer")) {
    Field field;
    if (!settableField(scratch, name, true, field, error)) return usage(command, error);
    for (const auto& buffer : edit.buffers) {
      if (buffer.first == name) {
        return usage(command, "'" + name + "' is both given and cleared");
      }
    }
    edit.clears.push_back(name);
  }
  return -1;
}

// Removes the cleared buffers from the photo; false (message printed) when it can not.
int clearBuffers(RecordKind kind, const std::string& path, const Edit& edit) {
  stereo::StereoRemoval what;
  for (const std::string& name : edit.clears) {
    stereo::StereoRemoval one;
    if (!removalOfBuffer(kind, name, one)) {
      return fail("'" + name + "' can not be removed from the " + recordName(kind) + " record");
    }
    what.customTypes.insert(what.customTypes.end(), one.customTypes.begin(), one.customTypes.end());
    what.properties.insert(what.properties.end(), one.properties.begin(), one.properties.end());
  }
  int removed = 0;
  std::string why;
  if (!stereo::StereoDataRemover::removeFromFile(path, what, removed, &why)) {
    return fail(path + ": left unchanged, " + why);
  }
  return kExitOk;
}

void applyEdit(Record& record, Edit& edit) {
  std::string error;
  for (const auto& set : edit.sets) {
    Field field;
    if (settableField(record, set.first, false, field, error)) {
      setFieldFromText(field, set.second, error);
    }
  }
  for (auto& buffer : edit.buffers) {
    Field field;
    if (settableField(record, buffer.first, true, field, error)) {
      field.asBuffer() = view(buffer.second);
    }
  }
}

// The names whose value in the file now differs from what was asked; empty when all landed.
std::vector<std::string> notLanded(Record& wanted, Record& stored, Edit& edit) {
  std::vector<std::string> missing;
  std::string error;
  for (const auto& set : edit.sets) {
    Field a;
    Field b;
    if (!settableField(wanted, set.first, false, a, error) ||
        !settableField(stored, set.first, false, b, error) || !sameValue(a, b)) {
      missing.push_back(set.first);
    }
  }
  for (const auto& buffer : edit.buffers) {
    Field b;
    if (!settableField(stored, buffer.first, true, b, error) ||
        !equalBytes(b.asBuffer(), buffer.second)) {
      missing.push_back(buffer.first);
    }
  }
  for (const std::string& name : edit.clears) {
    Field b;
    if (!settableField(stored, name, true, b, error) || !b.asBuffer().isEmpty()) {
      missing.push_back(name);
    }
  }
  return missing;
}

std::string summary(Record& record, Edit& edit) {
  std::string text;
  std::string error;
  for (const auto& set : edit.sets) {
    Field field;
    if (!settableField(record, set.first, false, field, error)) continue;
    text += (text.empty() ? "" : ", ") + set.first + " = " + fieldText(field);
  }
  for (const auto& buffer : edit.buffers) {
    text += (text.empty() ? "" : ", ") + buffer.first + " = " +
            std::to_string(buffer.second.size()) + " bytes";
    if (buffer.first == "depthMap" && edit.depthMapEncoded) text += " (grey PNG of the raw depth)";
  }
  for (const std::string& name : edit.clears) text += (text.empty() ? "" : ", ") + name + " removed";
  return text;
}

long firstDqt(Bytes& jpeg) {
  const StrictWalk walk = strictWalk(jpeg);
  for (const Segment& s : walk.segments) {
    if (s.marker == 0xFFDB) return s.offset;
  }
  return -1;
}

// The coded picture as a refocus stores it: the table and frame segments in front of SOS, then
// everything from SOS on (the picture's other segments stay behind). Empty without SOS.
Bytes pictureOf(Bytes& jpeg) {
  const StrictWalk walk = strictWalk(jpeg);
  Bytes picture;
  if (!walk.reachedSos) return picture;
  for (const Segment& s : walk.segments) {
    if (s.marker == 0xFFDA || !stereo::JpgPacker::isPictureData(s.marker)) continue;
    picture.insert(picture.end(), jpeg.begin() + s.offset, jpeg.begin() + s.offset + 2 + s.length);
  }
  picture.insert(picture.end(), jpeg.begin() + walk.sosOffset, jpeg.end());
  return picture;
}

bool named(const Edit& edit, const std::string& name) {
  for (const auto& set : edit.sets) {
    if (set.first == name) return true;
  }
  for (const auto& buffer : edit.buffers) {
    if (buffer.first == name) return true;
  }
  return false;
}

// A raw buffer and the sizes that describe it, one byte per pixel.
struct SizedBuffer {
  const char* buffer;
  const char* width;
  const char* height;
};
const SizedBuffer kSizedBuffers[] = {{"depthBuffer", "depthBufferWidth", "depthBufferHeight"},
                                     {"maskBuffer", "maskWidth", "maskHeight"}};

// The edited record's buffers agree with its sizes where the edit names either: the library
// stores what it is given, and a reader would take the wrong rows.
bool checkSizes(Record& record, const Edit& edit, std::string& error) {
  for (const SizedBuffer& sized : kSizedBuffers) {
    Field buffer;
    Field width;
    Field height;
    std::string ignored;
    if (!settableField(record, sized.buffer, true, buffer, ignored) ||
        !settableField(record, sized.width, false, width, ignored) ||
        !settableField(record, sized.height, false, height, ignored)) {
      continue;
    }
    if (!named(edit, sized.buffer) && !named(edit, sized.width) && !named(edit, sized.height)) {
      continue;
    }
    const stereo::StereoBuffer& bytes = buffer.asBuffer();
    if (bytes.isEmpty()) continue;
    const int64_t pixels = static_cast<int64_t>(width.asInt()) * height.asInt();
    if (width.asInt() <= 0 || height.asInt() <= 0 || pixels != static_cast<int64_t>(bytes.size)) {
      error = std::string(sized.buffer) + " is " + std::to_string(bytes.size) + " bytes, but " +
              sized.width + " x " + sized.height + " is " + std::to_string(width.asInt()) + "x" +
              std::to_string(height.asInt()) + "; give a buffer and sizes that agree";
      return false;
    }
  }
  return true;
}

// GDepth Data must be what its Mime says, a PNG: a PNG is taken as it is, raw depth of the
// record's size (the depth map's, or else the depth buffer's) is encoded as a grey PNG.
bool prepareDepthMap(Record& record, Edit& edit, const std::string& path, std::string& error) {
  if (record.kind != RecordKind::Depth) return true;
  for (auto& buffer : edit.buffers) {
    if (buffer.first != "depthMap") continue;
    Bytes& bytes = buffer.second;
    std::string why;
    if (stereo::ImageDecode::looksLikePng(bytes.data(), bytes.size())) {
      if (stereo::ImageDecode::png(bytes.data(), bytes.size(), &why)) return true;
      error = path + ": the depthMap PNG does not decode (" + why + ")";
      return false;
    }
    stereo::StereoDepthInfo& depth = *record.depth;
    const bool mapSized = depth.depthMapWidth > 0 && depth.depthMapHeight > 0;
    const int width = mapSized ? depth.depthMapWidth : depth.depthBufferWidth;
    const int height = mapSized ? depth.depthMapHeight : depth.depthBufferHeight;
    const int64_t pixels = static_cast<int64_t>(width) * height;
    if (width <= 0 || height <= 0 || pixels != static_cast<int64_t>(bytes.size())) {
      error = path + ": depthMap of " + std::to_string(bytes.size()) +
              " raw bytes, but the record's depth size is " + std::to_string(width) + "x" +
              std::to_string(height) + " (give a PNG, or raw depth of that size)";
      return false;
    }
    stereo::StereoBuffer png;
    stereo::Utils::encodeDepthToPng(view(bytes), width, height, png);
    if (png.isEmpty()) {
      error = path + ": the depth map could not be encoded as PNG";
      return false;
    }
    bytes.assign(png.data, png.data + png.size);
    edit.depthMapEncoded = true;
    Field field;
    if (settableField(record, "depthMap", true, field, why)) field.asBuffer() = view(bytes);
  }
  return true;
}

// Reads, edits through write, reads back. image is the refocused picture (refocus only).
int editInPlace(RecordKind kind, const std::string& path, Edit& edit, Bytes* image) {
  Bytes before;
  std::string error;
  if (!readJpeg(path, before, error)) return fail(error);
  if (!checkCanReplace(path, error)) return fail(error);

  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  const LibraryReason reason;
  Record record;
  if (!readRecord(*px, kind, path, record)) {
    return fail(path + ": the library could not read its " + std::string(recordName(kind)) +
                " record" + reason.because());
  }
  applyEdit(record, edit);
  if (!prepareDepthMap(record, edit, path, error)) return fail(error);
  if (!checkSizes(record, edit, error)) return fail(path + ": " + error);
  for (const auto& buffer : edit.buffers) {
    if (buffer.first == "clearImage" &&
        !checkJpegInput("buffer-field clearImage", path, buffer.second, error)) {
      return fail(error);
    }
  }
  if (!edit.sets.empty() || !edit.buffers.empty() || image != nullptr) {
    switch (kind) {
      case RecordKind::Depth: px->writeStereoDepthInfo(path, *record.depth); break;
      case RecordKind::Segment: px->writeSegmentMaskInfo(path, *record.segment); break;
      case RecordKind::Config: {
        stereo::StereoBuffer picture;
        if (image != nullptr) picture = view(*image);
        px->writeRefocusImage(path, *record.config, picture);
        break;
      }
      default: return fail(std::string("the ") + recordName(kind) + " record can not be written");
    }
  }
  if (!edit.clears.empty()) {
    // Nothing is removed from a photo whose edit the library refused.
    if (!reason.last().empty()) {
      return fail(path + ": left unchanged, the library did not write the " +
                  std::string(recordName(kind)) + " record" + reason.because());
    }
    const int cleared = clearBuffers(kind, path, edit);
    if (cleared != kExitOk) return cleared;
  }

  Bytes after;
  if (!readFile(path, after, error)) return fail(path + ": gone after the write (" + error + ")");
  const bool rewritten = after != before;
  Record stored;
  const bool reread = readRecord(*px, kind, path, stored);
  std::vector<std::string> missing;
  if (reread) missing = notLanded(record, stored, edit);
  bool pictureLanded = true;
  if (image != nullptr) {
    const Bytes stored = pictureOf(after);
    pictureLanded = !stored.empty() && stored == pictureOf(*image);
  }
  if (!rewritten && (!missing.empty() || !pictureLanded || !reread)) {
    return fail(path + ": left unchanged, the library did not write the " +
                std::string(recordName(kind)) + " record" + reason.because());
  }
  if (!reread) return fail(path + ": rewritten, but its " + recordName(kind) +
                           " record no longer reads");
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    return fail(path + ": rewritten, but " + names + " did not keep the new value");
  }
  if (!pictureLanded) return fail(path + ": rewritten, but the new picture is not in it");
  std::string what = summary(stored, edit);
  if (image != nullptr) what += std::string(what.empty() ? "" : ", ") + "new picture";
  std::printf("updated %s (%s record): %s\n", path.c_str(), recordName(kind), what.c_str());
  return kExitOk;
}

std::string helpText(const char* format, RecordKind kind) {
  char text[4096];
  if (kind == RecordKind::Config) {
    std::snprintf(text, sizeof(text), format, settableNames(RecordKind::Config, false).c_str());
  } else {
    std::snprintf(text, sizeof(text), format, settableNames(RecordKind::Depth, false).c_str(),
                  settableNames(RecordKind::Depth, true).c_str(),
                  settableNames(RecordKind::Segment, false).c_str(),
                  settableNames(RecordKind::Segment, true).c_str());
  }
  return text;
}

}  // namespace

int runWrite(const Words& argv) {
  Args args;
  const std::string help = helpText(kWriteHelp, RecordKind::Depth);
  const int early = parseCommandLine(
      "write", help.c_str(), argv,
      {{"set", 0, true, true}, {"buffer-field", 0, true, true}, {"clear-buffer", 0, true, true}},
      args);
  if (early >= 0) return early;
  const Words& words = args.positionals();
  if (words.size() != 2) return usage("write", "give a RECORD (depth or segment) and a FILE");
  RecordKind kind;
  if (!parseRecordKind(words[0], kind)) {
    return usage("write", "unknown record '" + words[0] + "' (depth or segment)");
  }
  if (kind == RecordKind::Config) {
    return usage("write", "the config record is written with 'parallaxor refocus'");
  }
  if (kind != RecordKind::Depth && kind != RecordKind::Segment) {
    return usage("write", std::string("the ") + recordName(kind) +
                              " record is written only at capture (depth or segment here)");
  }
  Edit edit;
  const int parsed = parseEdit("write", kind, args, edit);
  if (parsed >= 0) return parsed;
  if (edit.sets.empty() && edit.buffers.empty() && edit.clears.empty()) {
    return usage("write", "nothing to change: give --set, --buffer-field or --clear-buffer");
  }
  return editInPlace(kind, words[1], edit, nullptr);
}

int runRefocus(const Words& argv) {
  Args args;
  const std::string help = helpText(kRefocusHelp, RecordKind::Config);
  const int early = parseCommandLine("refocus", help.c_str(), argv,
                                     {{"image", 0, true, false},
                                      {"set", 0, true, true},
                                      {"buffer-field", 0, true, true},
                                      {"clear-buffer", 0, true, true}},
                                     args);
  if (early >= 0) return early;
  const Words& words = args.positionals();
  if (words.size() != 1) return usage("refocus", "give one FILE");
  Edit edit;
  const int parsed = parseEdit("refocus", RecordKind::Config, args, edit);
  if (parsed >= 0) return parsed;
  if (!args.has("image") && edit.sets.empty() && edit.buffers.empty() && edit.clears.empty()) {
    return usage("refocus",
                 "nothing to change: give --image, --set, --buffer-field or --clear-buffer");
  }
  Bytes image;
  std::string error;
  if (args.has("image")) {
    const std::string imagePath = args.value("image");
    if (!readJpeg(imagePath, image, error)) return fail(error);
    if (firstDqt(image) < 0) {
      return fail(imagePath + ": no quantisation table in front of its image data, so it has no "
                              "picture to store");
    }
  }
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();  // frees the walks' buffers
  return editInPlace(RecordKind::Config, words[0], edit, args.has("image") ? &image : nullptr);
}

}  // namespace cli
