// write and refocus: edit a record of a stored photo in place through the facade's writes.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ParallaxorApi.h"
#include "tools/Batch.h"
#include "tools/Capture.h"
#include "tools/Cli.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/Edits.h"
#include "tools/Holdings.h"
#include "tools/Input.h"
#include "tools/Output.h"
#include "tools/Records.h"

namespace cli {

namespace {

// A printf format: helpText fills the first %s with the shared options and the other five with the
// name lists, in the order they appear here. Adding or moving a %s means changing that call too.
const char kWriteHelp[] =
    "usage: parallaxor write depth|segment|google FILE... [--set NAME=VALUE ...]\n"
    "                        [--buffer-field NAME=FILE ...] [--clear-buffer NAME ...]\n"
    "                        [-o OUT] [--dry-run] [-P]\n"
    "\n"
    "Changes the depth or segment record of a photo in place. The record is read from the file\n"
    "first, so the fields you do not name keep their values; every other record and the\n"
    "picture stay as they are. The file is replaced only when the new photo is complete.\n"
    "Of the google record, the GFocus values are written (the rest is the capture's): moving\n"
    "the focal point moves the refocus configuration's touch point (touchCoordX1st/Y1st) too,\n"
    "and the depth map stays as it is.\n"
    "\n"
    "  --set NAME=VALUE         a field by its record name, e.g. touchCoordXLast=120 or\n"
    "                           focusFocalPointX=0.25\n"
    "  --buffer-field NAME=FILE a buffer field from a file, e.g. depthBuffer=depth.raw\n"
    "  --clear-buffer NAME      removes the buffer from the photo, e.g. debugBuffer\n"
    "%s"
    "\n"
    "depth fields:   %s\n"
    "depth buffers:  %s\n"
    "segment fields: %s\n"
    "segment buffers: %s\n"
    "google fields:  %s\n"
    "\n"
    "example: parallaxor write depth photo.jpg --set touchCoordXLast=120 --set "
    "touchCoordYLast=80\n";

// Also a format for helpText, but with two places: the shared options, then the config field
// names.
const char kRefocusHelp[] =
    "usage: parallaxor refocus FILE... [--image NEW.jpg] [--set NAME=VALUE ...]\n"
    "                        [--buffer-field NAME=FILE ...] [--clear-buffer NAME ...]\n"
    "                        [-o OUT] [--dry-run] [-P]\n"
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
    "%s"
    "\n"
    "config fields: %s\n"
    "\n"
    "example: parallaxor refocus photo.jpg --image refocused.jpg --set dofLevel=4\n";

// What the command line asks for, kept as names with text or bytes instead of as a filled record,
// because it is applied anew to each photo's own record. The lists keep the order given, so of two
// --set for one field the later wins. The buffers own the bytes that a record is given by
// applyEdit.
struct Edit {
  std::vector<std::pair<std::string, std::string>> sets;
  std::vector<std::pair<std::string, Bytes>> buffers;
  std::vector<std::string> clears;
  bool depthMapEncoded = false;  // raw depth given, stored as its PNG
};

bool splitAssignment(const std::string& text, std::string& name, std::string& value) {
  // Cuts at the first '=', so a value may hold more of them: "a=b=c" gives "a" and "b=c". "a="
  // gives an empty value, which callers judge themselves; "=5" has no name and is refused.
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  name = text.substr(0, eq);
  value = text.substr(eq + 1);
  return true;
}

// A record with all four structures present and at their defaults, so that field names and values
// can be tried out without a photo.
Record scratchRecord(RecordKind kind) {
  Record record;
  record.kind = kind;
  record.depth.reset(new stereo::StereoDepthInfo());
  record.segment.reset(new stereo::SegmentMaskInfo());
  record.config.reset(new stereo::StereoConfigInfo());
  record.google.reset(new stereo::GoogleStereoInfo());
  return record;
}

// Parses --set and --buffer-field. Usage errors return 2, unreadable files 1, -1 to go on.
int parseEdit(const std::string& command, RecordKind kind, const Args& args, Edit& edit) {
  // Each assignment is first tried on this scratch record, so a wrong name or value ends the
  // command before a photo is opened. The record is then dropped; only names, texts and bytes go
  // on in the edit.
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
    // Buffer files are read once, here, and the bytes serve every photo of the batch.
    if (!readFile(path, bytes, error)) return fail(error);
    edit.buffers.emplace_back(name, std::move(bytes));
  }
  for (const std::string& name : args.values("clear-buffer")) {
    Field field;
    if (!settableField(scratch, name, true, field, error)) return usage(command, error);
    // Both at once would have no clear meaning, since removal runs as a separate step after the
    // fields are written.
    for (const auto& buffer : edit.buffers) {
      if (buffer.first == name) {
        return usage(command, "'" + name + "' is both given and cleared");
      }
    }
    edit.clears.push_back(name);
  }
  return -1;
}

// Removes the cleared buffers from the photo; false (message printed) when it can not. edited:
// the same call's field edit is already in the file, so a failure here does not leave it as it
// was, and says so.
int clearBuffers(RecordKind kind, const std::string& path, const Edit& edit,
                 const stereo::LockWait& wait, bool edited) {
  // All names go into one selection and one stripFile call, so the photo is rewritten once however
  // many buffers are cleared. The result is an exit code, kExitOk when the buffers are gone.
  stereo::StripSelection what;
  for (const std::string& name : edit.clears) what.buffers.emplace_back(kind, name);
  const std::string left =
      path + (edited ? ": its fields were written, its buffers not removed" : ": left unchanged");
  stereo::Result<stereo::Photo> photo = stereo::Photo::open(path);
  if (!photo.isOk()) return failWith(photo.status(), left, ", ");
  const stereo::Result<stereo::Stripped> removed = photo->stripFile(what, wait);
  if (removed.isOk()) return kExitOk;
  // A name that is no buffer of the record is refused before anything is read or written.
  if (removed.status().reason() == stereo::Reason::BadValue) return fail(removed.status().detail());
  return failWith(removed.status(), left, ", ");
}

// Puts the edit into a record read from a photo; fields the edit does not name are not touched.
// Buffer fields are set from a view of the edit's bytes, so the edit has to stay alive, with its
// bytes in place, until the record is written.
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

// What the edit names, as the record holds it now: "120", "76800 bytes", ...
std::vector<std::string> namedValues(Record& record, Edit& edit) {
  // Values come in a fixed order, sets first and then buffers, and summary pairs them with its
  // names by index. A field that can not be resolved therefore yields "?" instead of being left
  // out, which would shift the values behind it.
  std::vector<std::string> values;
  std::string error;
  for (const auto& set : edit.sets) {
    Field field;
    values.push_back(settableField(record, set.first, false, field, error) ? fieldText(field)
                                                                           : std::string("?"));
  }
  for (const auto& buffer : edit.buffers) {
    Field field;
    values.push_back(settableField(record, buffer.first, true, field, error) ? fieldText(field)
                                                                             : std::string("?"));
  }
  return values;
}

// True when every value the edit names already holds what it would set, so there is nothing
// to write. A focus or face member counts as a change: setting it may add the entry.
bool changesNothing(RecordKind kind, Record& record, Edit& edit) {
  // A removal counts as a change without looking whether the photo holds the buffer.
  if (!edit.clears.empty()) return false;
  std::string error;
  for (const auto& set : edit.sets) {
    Field field;
    if (!settableField(record, set.first, false, field, error)) return false;
    // Names with a dot, such as focusInfo.focusLeft, are members of an entry. The value could
    // match while the entry itself is still absent, so these are written regardless.
    if (kind == RecordKind::Config && field.name.find('.') != std::string::npos) return false;
    int32_t i = 0;
    float f = 0;
    double d = 0;
    bool b = false;
    std::string text;
    stereo::StereoBuffer none;
    // Indexed by field.kind, so the order of these pointers must follow the order of the kinds. A
    // new kind needs a variable and a place here, or the index runs past the end.
    const Field::Ref scratchOfKind[] = {&i, &f, &d, &b, &text, &none};
    const Field scratch(field.name, scratchOfKind[field.kind]);
    // The text is parsed into a variable of the field's own type and compared as a value, not as
    // text: "0.50" equals a stored 0.5, and no rewrite follows from the spelling.
    if (!setFieldFromText(scratch, set.second, error) || !stereo::sameValue(field, scratch)) {
      return false;
    }
  }
  for (auto& buffer : edit.buffers) {
    Field field;
    // A raw depth map is stored as a PNG made of it: its bytes are never the stored ones.
    if (!settableField(record, buffer.first, true, field, error) || field.name == "depthMap") {
      return false;
    }
    stereo::StereoBuffer given = view(buffer.second);
    if (!stereo::sameValue(field, Field(field.name, &given))) return false;
  }
  return true;
}

// "touchCoordXLast = 120, depthBuffer = 76800 bytes"; with the values before the edit,
// "touchCoordXLast 0 -> 120, ...".
std::string summary(Record& record, Edit& edit, const std::vector<std::string>* before = nullptr) {
  // Reads the values from the record as it is now, so a caller that wants the new ones calls this
  // after applyEdit. The old ones have to be saved with namedValues beforehand and passed as
  // before.
  const std::vector<std::string> now = namedValues(record, edit);
  // Each name as the record spells it, however the command line did.
  std::vector<std::string> names;
  // Falls back to the name as typed when the record does not resolve it, so each value still has a
  // name beside it.
  const auto own = [&record](const std::string& name, bool buffer) {
    Field field;
    std::string error;
    return settableField(record, name, buffer, field, error) ? field.name : name;
  };
  for (const auto& set : edit.sets) names.push_back(own(set.first, false));
  for (const auto& buffer : edit.buffers) names.push_back(own(buffer.first, true));
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += (text.empty() ? "" : ", ") + names[i];
    text += before != nullptr && i < before->size() ? " " + (*before)[i] + " -> " + now[i]
                                                    : " = " + now[i];
    if (names[i] == "depthMap" && edit.depthMapEncoded) text += " (grey PNG of the raw depth)";
  }
  // Cleared buffers have no value to show and come last, after the indexed names.
  for (const std::string& name : edit.clears)
    text += (text.empty() ? "" : ", ") + name + " removed";
  return text;
}

// Offset of the first quantisation table segment (marker 0xFFDB), or -1 when the bytes do not
// parse as a photo or have no such segment. Refocusing takes the new picture from that point on,
// so a JPEG without one can not serve.
long firstDqt(Bytes& jpeg) {
  const stereo::Result<stereo::Photo> picture = stereo::Photo::fromBytes(jpeg.data(), jpeg.size());
  if (!picture.isOk()) return -1;
  for (const stereo::PhotoLayout::Segment& s : picture->layout().segments) {
    if (s.marker == 0xFFDB) return static_cast<long>(s.offset);
  }
  return -1;
}

// Looks at sets and buffers only. A cleared buffer does not count as named, so a removal alone
// asks for no size check.
bool named(const Edit& edit, const std::string& name) {
  for (const auto& set : edit.sets) {
    if (set.first == name) return true;
  }
  for (const auto& buffer : edit.buffers) {
    if (buffer.first == name) return true;
  }
  return false;
}

// The edited record's buffers agree with its sizes where the edit names either.
bool checkSizes(Record& record, const Edit& edit, std::string& error) {
  // Error messages name the fields as the record does, hence a namer that returns its argument.
  const FieldNamer asNamed = [](const std::string& name) { return name; };
  for (const SizedBuffer& sized : sizedBuffers()) {
    // A buffer is checked when the edit names it or either of its sizes: setting only a width is
    // enough, as it may no longer fit the buffer already stored. Groups the edit leaves alone are
    // skipped, so a mismatch elsewhere in the photo does not block an unrelated change.
    if (!named(edit, sized.buffer) && !named(edit, sized.width) && !named(edit, sized.height)) {
      continue;
    }
    if (!checkBufferSize(record, sized, asNamed, error)) return false;
  }
  return true;
}

// GDepth Data must be what its Mime says, a PNG: a PNG is taken as it is, raw depth of the
// record's size is encoded as a grey PNG.
bool prepareDepthMap(Record& record, Edit& edit, const std::string& path, std::string& error) {
  // Has to run after applyEdit: the raw depth is measured against the record's sizes, and a width
  // or height set in the same command must already be in there.
  if (record.kind != RecordKind::Depth) return true;
  for (auto& buffer : edit.buffers) {
    if (buffer.first != "depthMap") continue;
    bool encoded = false;
    if (!prepareDepthMapBytes(*record.depth, "depthMap", buffer.second, encoded, error)) {
      error = path + ": " + error;
      return false;
    }
    if (!encoded) return true;
    edit.depthMapEncoded = true;
    Field field;
    std::string why;
    // applyEdit set the field from the raw bytes, which the PNG has since replaced, so the field
    // is set again from the new ones.
    if (settableField(record, "depthMap", true, field, why)) field.asBuffer() = view(buffer.second);
  }
  return true;
}

// One set of options for the whole batch. collectWriteBatch fills it and rules out an output
// together with a dry run or with several files, and editPhoto relies on that.
struct WriteOptions {
  bool hasOutput = false;
  std::string output;
  bool dryRun = false;
  bool preserveTime = false;
  bool force = false;
  std::chrono::milliseconds waitLimit = stereo::LockWait::kForever;
};

// helpText joins this with the wait option's text and a closing %s into another format, so a
// literal percent sign here would have to be doubled.
const char kWriteOptionsHelp[] =
    "  -o, --output OUT         write the edited photo to OUT (\"-\": standard output) and leave\n"
    "                           FILE as it is; OUT is not replaced without --force\n"
    "  -f, --force              replace an existing OUT\n"
    "  --dry-run                say what would change, write nothing\n"
    "  -P, --preserve-time      keep the photo's modification time\n";

// Edits the record of one photo through the facade's write: in place, or on a private copy
// that goes to -o's output (or nowhere, for a dry run). Whether the file was replaced is the
// library's answer; the record and the file are not read back. image is the refocused picture
// (refocus only).
int editPhoto(RecordKind kind, const std::string& name, const Edit& shared, Bytes* image,
              const WriteOptions& options) {
  std::string error;
  const bool fromStdin = isStdStream(name);
  // A photo from standard input can not be changed in place, so without -o it goes to standard
  // output.
  const std::string output = options.hasOutput ? options.output : std::string(fromStdin ? "-" : "");
  // For "photo.jpg" alone the output is empty and the file is edited itself. With --dry-run the
  // output is empty as well, but the work is done on a private copy. Any output, also the "-"
  // implied by standard input, means a copy too.
  const bool inPlace = !options.dryRun && output.empty();
  struct stat source;
  TemporaryFile copy;
  std::string work = name;
  if (inPlace) {
    // Both checks come before any work, so a file that is no JPEG or can not be replaced is
    // refused early.
    if (!probeJpeg(name, error)) return fail(error);
    if (!checkCanReplace(name, error)) return fail(error);
  } else {
    if (!options.dryRun) {
      // Compares the files, not only their names. It runs before checkOutput so that naming the
      // photo itself gets this advice even with --force.
      if (!isStdStream(output) && !fromStdin && sameFile(name, output)) {
        return fail(output + ": is the photo itself; leave out -o to change it in place");
      }
      if (!checkOutput(output, options.force, error)) return fail(error);
    }
    Bytes bytes;
    if (!readJpeg(name, bytes, error)) return fail(error);
    // From here on all edits go to work, which is the copy; the photo is only read. The copy is
    // declared at function scope because its content is needed again at the very end.
    if (!copy.create(bytes.data(), bytes.size(), error)) return fail(error);
    work = copy.path();
  }
  // The photo's own times, for -P on a separate output. Standard input has none, so source stays
  // unfilled then and must not be used.
  if (!fromStdin && ::stat(name.c_str(), &source) != 0) {
    return fail(name + ": " + std::strerror(errno));
  }
  struct stat unwritten;
  // Taken before the edit, since the write changes the modification time. In place, work is the
  // photo itself, and -P restores the time from here.
  if (::stat(work.c_str(), &unwritten) != 0) return fail(name + ": " + std::strerror(errno));

  // A raw depth map becomes this photo's PNG: the files of a batch each get their own copy of
  // the edit then; otherwise they share it, unchanged.
  std::unique_ptr<Edit> own;
  if (kind == RecordKind::Depth && named(shared, "depthMap")) own.reset(new Edit(shared));
  // The cast holds only because nothing changes a shared edit: prepareDepthMap is the one step
  // that writes to an Edit, and only for a depthMap buffer, in which case own is set. A new step
  // that alters the edit must widen the condition above.
  Edit& edit = own ? *own : const_cast<Edit&>(shared);

  for (const auto& buffer : edit.buffers) {
    if (buffer.first == "clearImage" &&
        !checkJpegInput("buffer-field clearImage", name, buffer.second, error)) {
      return fail(error);
    }
  }
  if (image != nullptr) {
    // A picture of another size is stored as asked; what it misaligns is said.
    Bytes photo;
    // A failed read only costs the warnings here; editRecord meets the same file later and reports
    // its own status.
    if (readFile(work, photo, error)) {
      for (const std::string& misfit :
           stereo::pictureMisfits(photo.data(), photo.size(), image->data(), image->size())) {
        note("warning: " + name + ": " + misfit);
      }
    }
    // A non-empty error after editRecord means that the callback refused the edit. A message left
    // over from this optional read would be taken for that.
    error.clear();
  }
  std::vector<std::string> before;
  std::string what;  // the named values as written
  if (!edit.sets.empty() || !edit.buffers.empty() || image != nullptr) {
    if (kind != RecordKind::Depth && kind != RecordKind::Segment && kind != RecordKind::Config &&
        kind != RecordKind::Google) {
      return fail(std::string("the ") + recordName(kind) + " record can not be written");
    }
    // The edit runs on the record as the file holds it under the write lock, so a change
    // another writer made meanwhile to other fields stays.
    bool edited = false;
    bool unchanged = false;
    // Runs inside editRecord on the record just read. It leaves its outcome in edited, unchanged,
    // error and what, because the returned status alone does not tell the cases apart.
    const auto change = [&](Record& current) {
      edited = true;
      // With a new picture there is always something to store, even when the named fields already
      // hold their values.
      if (image == nullptr && changesNothing(kind, current, edit)) {
        unchanged = true;
        what = summary(current, edit);
        // A status that is not ok calls off the write. The unchanged flag later turns this one
        // into a success message.
        return stereo::Status(stereo::Reason::Unsupported, "nothing to change");
      }
      // The old values have to be taken before applyEdit overwrites them.
      before = namedValues(current, edit);
      applyEdit(current, edit);
      if (!prepareDepthMap(current, edit, name, error)) {
        return stereo::Status(stereo::Reason::BadValue, error);
      }
      // Comes after prepareDepthMap, so the sizes are compared with the bytes that will really be
      // stored.
      if (!checkSizes(current, edit, error)) {
        error = name + ": " + error;
        return stereo::Status(stereo::Reason::BadValue, error);
      }
      // Old values are shown only for a dry run, as in "touchCoordXLast 0 -> 120"; a real write
      // says "touchCoordXLast = 120".
      what = summary(current, edit, options.dryRun ? &before : nullptr);
      return stereo::Status::ok();
    };
    const stereo::StereoBuffer picture = image != nullptr ? view(*image) : stereo::StereoBuffer();
    // A private copy has no other writer.
    const stereo::LockWait wait =
        inPlace ? lockWaitFor(name, options.waitLimit) : stereo::LockWait();
    // The checks below go from the most specific cause to the least: a refusal by the callback, a
    // callback that never ran because the record was not readable, nothing to change, and last a
    // write the library turned down.
    const stereo::Status written = editRecord(kind, work, change, picture, wait);
    if (!error.empty()) return fail(error);
    if (!edited) {
      return failWith(written, name + ": the library could not read its " +
                                   std::string(recordName(kind)) + " record");
    }
    if (unchanged) {
      out("nothing to change in %s (%s record): %s\n", name.c_str(), recordName(kind),
          what.c_str());
      return kExitOk;
    }
    // Nothing is removed from a photo whose edit the library refused.
    if (!written.isOk()) {
      return failWith(written,
                      name + (options.dryRun ? ": would be left unchanged" : ": left unchanged") +
                          ", the library did not write the " + std::string(recordName(kind)) +
                          " record");
    }
  } else {
    // Reached when the edit only clears buffers. Nothing is written yet: the read makes sure the
    // photo holds a readable record before the removal starts, and gives summary its record.
    Record record;
    const stereo::Status read = readRecord(kind, work, record);
    if (!read.isOk()) {
      return failWith(read, name + ": the library could not read its " +
                                std::string(recordName(kind)) + " record");
    }
    what = summary(record, edit);
  }
  if (!edit.clears.empty()) {
    // On a private copy this is false even after a successful edit, since the user's photo has not
    // been written to.
    const bool edited =
        inPlace && (!edit.sets.empty() || !edit.buffers.empty() || image != nullptr);
    const int cleared =
        clearBuffers(kind, work, edit,
                     inPlace ? lockWaitFor(name, options.waitLimit) : stereo::LockWait(), edited);
    // For -o this return comes before writeOutput, so no output is made from a copy whose buffers
    // could not be removed.
    if (cleared != kExitOk) return cleared;
  }
  // The library's status says the write landed: the file is not read back.
  if (image != nullptr) what += std::string(what.empty() ? "" : ", ") + "new picture";
  const std::string told = std::string(" (") + recordName(kind) + " record): " + what;
  // By now the whole edit has run on the private copy, so a dry run reports the same refusals from
  // the record checks and the library as a real one.
  if (options.dryRun) {
    out("would update %s%s\n", name.c_str(), told.c_str());
    return kExitOk;
  }
  if (inPlace) {
    if (options.preserveTime && !keepTimes(name, unwritten, error)) return fail(error);
    out("updated %s%s\n", name.c_str(), told.c_str());
    return kExitOk;
  }
  Bytes result;
  // The edited bytes are in the copy's file, not in memory, so they are read back from there for
  // the output.
  if (!readFile(work, result, error))
    return fail(name + ": the edited copy is gone (" + error + ")");
  if (!writeOutput(output, result.data(), result.size(), options.force, error)) return fail(error);
  if (isStdStream(output)) {
    // Told through note and not out, because standard output carries the photo's bytes here.
    note("wrote the edited " + (fromStdin ? std::string("photo") : name) + " to standard output" +
         told);
    return kExitOk;
  }
  // The times go on the file behind a symbolic link, not on the link. The test for standard input
  // also guards source, which is filled only for a named file.
  if (options.preserveTime && !fromStdin && !keepTimes(followLinks(output), source, error)) {
    return fail(error);
  }
  out("wrote %s from %s%s\n", output.c_str(), name.c_str(), told.c_str());
  return kExitOk;
}

// The FILEs (from positional firstFile on) and the options both commands share, checked. -1 to
// go on.
int collectWriteBatch(const std::string& command, const Args& args, size_t firstFile, Batch& batch,
                      WriteOptions& options) {
  // A result of 0 or more is an exit code that ends the command; -1 passes on to the next step.
  // parseLockWait below is read the same way.
  const int collected = collectBatch(command, args, firstFile, batch);
  if (collected >= 0) return collected;
  options.hasOutput = args.has("output");
  options.output = args.value("output");
  options.dryRun = args.has("dry-run");
  options.preserveTime = args.has("preserve-time");
  options.force = args.has("force");
  const int wait = parseLockWait(command, args, options.waitLimit);
  if (wait >= 0) return wait;
  if (options.hasOutput && options.output.empty()) return usage(command, "-o needs a file");
  // Each photo of a batch would be written to the same OUT.
  if (options.hasOutput && batch.many) return usage(command, "-o takes one FILE");
  if (options.hasOutput && options.dryRun) {
    return usage(command, "--dry-run writes nothing: leave out -o");
  }
  return -1;
}

// Adds the options both commands share to the command's own. A 0 in place of the letter means that
// there is only the long form.
std::vector<OptionRule> writeOptionRules(std::vector<OptionRule> rules) {
  rules.push_back({"output", 'o', true, false});
  rules.push_back({"dry-run", 0, false, false});
  rules.push_back({"preserve-time", 'P', false, false});
  rules.push_back({"force", 'f', false, false});
  rules.push_back({"wait", 0, true, false});
  return withBatchOptions(rules, false);
}

std::string helpText(const char* format, RecordKind kind) {
  // The closing %s leaves a place for the batch options, and the finished text then fills the
  // first %s of the command's own help.
  const std::string options = helpWithBatchOptions(
      (std::string(kWriteOptionsHelp) + kWaitOptionHelp + "%s").c_str(), false);
  // snprintf cuts the text off at this size without failing, so help that outgrows it loses its
  // end.
  char text[8192];
  // Config has two places to fill and the other format six. The kind passed must belong to the
  // format, as snprintf can not notice a mismatch.
  if (kind == RecordKind::Config) {
    std::snprintf(text, sizeof(text), format, options.c_str(),
                  settableNames(RecordKind::Config, false).c_str());
  } else {
    std::snprintf(text, sizeof(text), format, options.c_str(),
                  settableNames(RecordKind::Depth, false).c_str(),
                  settableNames(RecordKind::Depth, true).c_str(),
                  settableNames(RecordKind::Segment, false).c_str(),
                  settableNames(RecordKind::Segment, true).c_str(),
                  settableNames(RecordKind::Google, false).c_str());
  }
  return text;
}

}  // namespace

// Settles everything that does not depend on a photo first: options, record name, edit, then
// files. A usage error thus leaves every photo untouched. Each step gives an exit code, or -1 to
// go on.
int runWrite(const Words& argv) {
  Args args;
  const std::string help = helpText(kWriteHelp, RecordKind::Depth);
  const int early = parseCommandLine("write", help.c_str(), argv,
                                     writeOptionRules({{"set", 0, true, true},
                                                       {"buffer-field", 0, true, true},
                                                       {"clear-buffer", 0, true, true}}),
                                     args);
  if (early >= 0) return early;
  const Words& words = args.positionals();
  RecordKind kind;
  const int unnamed =
      leadingRecord("write", words, "give a RECORD (depth, segment or google) and a FILE",
                    "depth, segment or google", kind);
  if (unnamed >= 0) return unnamed;
  if (kind == RecordKind::Config) {
    // Config shares the editing code but belongs to refocus, where a picture can be stored along
    // with it.
    return usage("write", "the config record is written with 'parallaxor refocus'");
  }
  if (kind != RecordKind::Depth && kind != RecordKind::Segment && kind != RecordKind::Google) {
    return usage("write", std::string("the ") + recordName(kind) +
                              " record is written only at capture (depth, segment or google here)");
  }
  Edit edit;
  const int parsed = parseEdit("write", kind, args, edit);
  if (parsed >= 0) return parsed;
  // editPhoto counts on this: without sets and buffers it takes the edit to be a removal.
  if (edit.sets.empty() && edit.buffers.empty() && edit.clears.empty()) {
    return usage("write", "nothing to change: give --set, --buffer-field or --clear-buffer");
  }
  Batch batch;
  WriteOptions options;
  // Files start at 1, since the first positional word is the record's name.
  const int collected = collectWriteBatch("write", args, 1, batch, options);
  if (collected >= 0) return collected;
  return runBatch(batch, [&](const std::string& file) {
    // The edit and options are captured by reference and outlive runBatch, which gives back the
    // exit code for the whole batch.
    return editPhoto(kind, file, edit, nullptr, options);
  });
}

// Works like runWrite with the record fixed to config, plus an optional new picture, which alone
// is enough to make an edit.
int runRefocus(const Words& argv) {
  Args args;
  const std::string help = helpText(kRefocusHelp, RecordKind::Config);
  const int early = parseCommandLine("refocus", help.c_str(), argv,
                                     writeOptionRules({{"image", 0, true, false},
                                                       {"set", 0, true, true},
                                                       {"buffer-field", 0, true, true},
                                                       {"clear-buffer", 0, true, true}}),
                                     args);
  if (early >= 0) return early;
  Edit edit;
  const int parsed = parseEdit("refocus", RecordKind::Config, args, edit);
  if (parsed >= 0) return parsed;
  if (!args.has("image") && edit.sets.empty() && edit.buffers.empty() && edit.clears.empty()) {
    return usage("refocus",
                 "nothing to change: give --image, --set, --buffer-field or --clear-buffer");
  }
  Batch batch;
  WriteOptions options;
  // No record name is given here, so the files start at the first positional word.
  const int collected = collectWriteBatch("refocus", args, 0, batch, options);
  if (collected >= 0) return collected;
  Bytes image;
  std::string error;
  if (args.has("image")) {
    const std::string imagePath = args.value("image");
    // Read and checked once before the batch, so a bad picture fails the command before the first
    // photo is changed. The same bytes then go into every FILE.
    if (!readJpeg(imagePath, image, error)) return fail(error);
    if (firstDqt(image) < 0) {
      return fail(imagePath +
                  ": no quantisation table in front of its image data, so it has no "
                  "picture to store");
    }
  }
  // Null tells editPhoto that the picture stays, which also lets it skip a write that would change
  // nothing.
  Bytes* picture = args.has("image") ? &image : nullptr;
  return runBatch(batch, [&](const std::string& file) {
    return editPhoto(RecordKind::Config, file, edit, picture, options);
  });
}

}  // namespace cli
