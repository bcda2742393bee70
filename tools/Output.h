// Every file the tool writes for the user (capture -o, write -o, --extract). Nothing that is
// there is destroyed by accident:
//   - "-" is standard output (the bytes only; every message goes to stderr);
//   - an existing file is refused unless force (--force, -f);
//   - a device, FIFO, directory or socket is never replaced;
//   - a symbolic link is followed: its target is written, the link stays.
#pragma once

#include <sys/stat.h>

#include <string>

#include "tools/Cli.h"

namespace cli {

// The path that a write to path lands on: symbolic links followed, also one that dangles.
std::string followLinks(const std::string& path);

// The checks of writeOutput, for refusing before any work is done; for "-" also that standard
// output is not a terminal, which binary outputs need.
bool checkOutput(const std::string& path, bool force, std::string& error);
// Writes data to the output under the rules above, atomically for a file (synced unless sync
// says otherwise, see writeFileAtomically).
bool writeOutput(const std::string& path, const uint8_t* data, size_t size, bool force,
                 std::string& error, Sync sync = Sync::Yes);

// Gives path the access and modification times of from (-P).
bool keepTimes(const std::string& path, const struct stat& from, std::string& error);

}  // namespace cli
