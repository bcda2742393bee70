// strip: takes this library's stereo data out of a photo, all of it or the named records.
#include <cstdio>
#include <string>

#include "ParallaxorApi.h"
#include "tools/Cli.h"
#include "tools/Commands.h"
#include "tools/Records.h"

namespace cli {

namespace {

const char kHelp[] =
    "usage: parallaxor strip [--wait SECONDS] FILE [RECORD ...]\n"
    "\n"
    "Removes stereo data from a photo in place, for privacy or size. Without RECORD everything\n"
    "this tool writes goes: its XMP properties and namespaces (refocus, segment, GDepth, GFocus,\n"
    "GImage), the extended XMP chunks that held them, every APP15 section of its types and a\n"
    "Dynamic Depth container with the items appended behind the picture. With\n"
    "RECORDs (buffer, depth, segment, config, google) only where those records lie; records\n"
    "that share a store (the JPS mask, the depth map, the clear image) lose it together.\n"
    "Everything of other writers stays byte for byte, and so does the picture: a photo made\n"
    "by capture gives back the camera's JPEG.\n"
    "\n"
    "\n"
    "%s"
    "\n"
    "example: parallaxor strip photo.jpg\n"
    "         parallaxor strip photo.jpg depth google\n";

}  // namespace

int runStrip(const Words& argv) {
  Args args;
  char help[sizeof(kHelp) + 256];
  std::snprintf(help, sizeof(help), kHelp, kWaitOptionHelp);
  const int early = parseCommandLine("strip", help, argv, {{"wait", 0, true, false}}, args);
  if (early >= 0) return early;
  std::chrono::milliseconds waitLimit;
  const int wait = parseLockWait("strip", args, waitLimit);
  if (wait >= 0) return wait;
  const Words& words = args.positionals();
  if (words.empty()) return usage("strip", "give a FILE");
  const std::string path = words[0];
  stereo::StripSelection what;  // none named: everything
  for (size_t i = 1; i < words.size(); ++i) {
    RecordKind kind;
    if (!parseRecordKind(words[i], kind)) {
      return usage("strip", "unknown record '" + words[i] + "' (one of " + kRecordNames + ")");
    }
    what.records.push_back(kind);
  }
  std::string error;
  Bytes before;
  if (!readJpeg(path, before, error)) return fail(error);
  if (!checkCanReplace(path, error)) return fail(error);

  stereo::Result<stereo::Photo> photo = stereo::Photo::open(path);
  if (!photo.isOk()) return failWith(photo.status(), path + ": left unchanged", ", ");
  const stereo::Result<int> result = photo->stripFile(what, lockWaitFor(path, waitLimit));
  if (!result.isOk()) return failWith(result.status(), path + ": left unchanged", ", ");
  const int removed = result.value();
  if (removed == 0) {
    std::printf("%s: no stereo data to remove, left unchanged\n", path.c_str());
    return kExitOk;
  }
  // What the file now holds is what the remover wrote.
  std::printf("stripped %s: %zu -> %zu bytes, %d item%s removed\n", path.c_str(), before.size(),
              photo->size(), removed, removed == 1 ? "" : "s");
  return kExitOk;
}

}  // namespace cli
