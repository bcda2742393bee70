// The subcommands of the tool. Each takes the words after its name and returns the exit code.
#pragma once

#include <string>
#include <vector>

namespace cli {

using Words = std::vector<std::string>;

int runInspect(const Words& args);
int runRead(const Words& args);
int runCapture(const Words& args);
int runVerifyLevel(const Words& args);
int runWrite(const Words& args);
int runRefocus(const Words& args);
int runCheck(const Words& args);
int runStrip(const Words& args);
int runDemo(const Words& args);
int runExport(const Words& args);
int runView(const Words& args);
int runRender(const Words& args);

}  // namespace cli
