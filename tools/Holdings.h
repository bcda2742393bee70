// What a photo holds of one record: the stores its data lives in (the standard and extended XMP
// packets, the customized APP15 types), each found, absent or damaged, and which of the record's
// fields the photo actually carries. A read shows this so that defaults are never taken for data.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "facade/StereoDataRemover.h"
#include "tools/Cli.h"
#include "tools/Records.h"

namespace cli {

struct StoreStatus {
  enum State { Found, Absent, Damaged };
  std::string store;  // "standard XMP", "extended XMP", "DEPTHBF", ...
  State state = Absent;
  std::string why;    // for a damaged store: what is wrong
};

class Holdings {
 public:
  const std::vector<StoreStatus>& stores() const { return mStores; }
  std::vector<std::string> named(StoreStatus::State state) const;
  bool anyFound() const { return !named(StoreStatus::Found).empty(); }
  bool anyDamaged() const { return !named(StoreStatus::Damaged).empty(); }
  // The photo carries this field of the record (a record field name, "focusInfo",
  // "fdInfoArray[1]").
  bool holds(const std::string& field) const { return mFields.count(field) != 0; }
  // "photo.jpg: depth record found in standard XMP, DEPTHBF; absent: DEBUGBF; damaged: ..."
  std::string summary(const std::string& path, RecordKind kind) const;

 private:
  friend Holdings findHoldings(stereo::ByteSpan file, Record& record);
  std::vector<StoreStatus> mStores;
  std::set<std::string> mFields;
};

// Looks at the photo's stores the way the library reads them for the record it gave.
Holdings findHoldings(stereo::ByteSpan file, Record& record);

// Where the record's data lies, as a removal: its customized types and XMP properties (for the
// config also its focus and face structs). The link to the extended packet is not the record's.
stereo::StereoRemoval removalOf(RecordKind kind);
// Where one buffer field of the record lies; false when the record has no such buffer.
bool removalOfBuffer(RecordKind kind, const std::string& field, stereo::StereoRemoval& out);

}  // namespace cli
