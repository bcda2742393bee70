// Reads on many threads of one process against one thread reading the same photos: what the
// cores buy a caller that reads in process (the tool's batches use processes, ToolBatch.h).
#pragma once

namespace bench {

// Registers BM_ThreadsReading/2MP/threads:N (photos with GDepth) for 8 and 15 threads, and
// BM_ThreadsFloor the same on arithmetic alone: what the machine lets threads reach right then.
void registerScaling(bool smoke);

}  // namespace bench
