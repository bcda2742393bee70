// The tool over a batch of photos, N jobs at once against one: what -j buys on a photo library.
#pragma once

namespace bench {

// Registers BM_ToolBatchRead and BM_ToolBatchWrite (200 photos; 8 in a smoke run), and
// BM_ToolLibraryRead (`read google -r` over 1,000 photos at 8 and 15 jobs) when the tool was
// built with the benchmarks.
void registerToolBatch(bool smoke);

}  // namespace bench
