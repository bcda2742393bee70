#pragma once

#include <map>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "StereoConfigInfo.h"
#include "stores/DataCollections.h"
#include "stores/IMetaOperator.h"
#include "records/IParser.h"

namespace stereo {

// Maps StereoConfigInfo by its field table (records::configFields(), focusFields(), faceFields()):
// refocus properties and structs in standard XMP, APP15 sections for the two buffers; on reading, a
// buffer missing from APP15 falls back to the extended packet's refocus "LDC" and GImage "Data"
// (or, as other writers keep them, the standard packet's). On writing, a buffer equal to what the
// photo already gives is not written at all; a changed one replaces every copy the photo holds: the
// APP15 section, and the XMP property in the extended packet (a standard packet's copy moves
// there); it goes to APP15 when the photo holds none.
class StereoConfigInfoParser : public IParser {
 public:
  // By buffer: creates and owns the three operators. The extended one is made (and its packet
  // parsed) when first needed: a packet holding a clear image costs more to parse than the rest
  // of a rewrite, and a write that sets neither buffer never looks at it.
  StereoConfigInfoParser(const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp,
                         std::map<std::string, StereoBuffer>* customizedData,
                         StereoConfigInfo* info);
  // By operator: works on the caller's operators (each may be null), which it does not own.
  StereoConfigInfoParser(IMetaOperator* standardOperator, IMetaOperator* extendedOperator,
                         IMetaOperator* customizedOperator, StereoConfigInfo* info);
  ~StereoConfigInfoParser() override;
  StereoConfigInfoParser(const StereoConfigInfoParser&) = delete;
  StereoConfigInfoParser& operator=(const StereoConfigInfoParser&) = delete;

  void read() override;
  void write() override;
  SerializedInfo* serialize() override;
  bool hasDamagedStore() const override;

 private:
  // A buffer field kept in an APP15 section with a copy in XMP where other writers keep it.
  struct Placed {
    size_t row;
    BufferItem section;
    BufferItem extended;
  };
  // A struct field's item: its face (or -1 for the focus) and its row.
  struct StructLink {
    int face;
    size_t row;
    StructItem item;
  };

  void init(StereoConfigInfo* info);
  void readStructs();
  void writeStructs();
  // Puts value into the places that hold a copy of it (see the class comment).
  void placeBuffer(const StereoBuffer& value, Placed& placed);
  void dump(const std::string& suffix);
  // The extended operator, made now over mExtendedXmp when the parser was made by buffer.
  IMetaOperator* extendedOperator();

  int mCreationMode = 0;
  IMetaOperator* pStandardMetaOperator = nullptr;
  IMetaOperator* pExtendedMetaOperator = nullptr;
  StereoBuffer mExtendedXmp;  // by buffer: the packet of the extended operator still to be made
  IMetaOperator* pCustomizedMetaOperator = nullptr;
  // A write put a buffer into the extended packet, which serialize() then returns.
  bool mExtendedChanged = false;
  std::vector<std::pair<SimpleItem, size_t>> mSimple;  // item, row of configFields()
  std::vector<StructLink> mStructs;
  std::vector<Placed> mPlaced;
  // The operators' lists: views of the items above.
  std::vector<SimpleItem*> mSimpleItems;
  std::vector<StructItem*> mStructItems;
  std::vector<BufferItem*> mExtendedItems;
  std::vector<BufferItem*> mSectionItems;
  DataCollections mStandardData;
  DataCollections mExtendedData;
  DataCollections mSectionData;
  StereoConfigInfo* pStereoConfigInfo = nullptr;
};

}  // namespace stereo
