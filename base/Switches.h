// The library's two process-wide switches and the dump root that comes with one of them. Each
// is set at load from the deployment (the dump root exists / the GDepth marker exists) and may be
// changed later by tests and tools; any thread may read them at any time.
#pragma once

#include <string>

namespace stereo {

// Records and capture inputs are written under the dump root.
bool bufferDumpEnabled();
void setBufferDumpEnabled(bool on);
// A capture also writes the GDepth, GFocus and GImage data.
bool gdepthEnabled();
void setGdepthEnabled(bool on);

const char* dumpRoot();
const char* gdepthMarker();
// dumpRoot() + "/" + debugDir + "/", with a debugDir that cannot leave the dump root: "/" is
// replaced by "_", and "." or ".." become "_" (W line for either).
std::string dumpFolder(const std::string& debugDir);

}  // namespace stereo
