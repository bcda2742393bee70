#pragma once

#include <map>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "StereoConfigInfo.h"
#include "meta/DataCollections.h"
#include "meta/IMetaOperator.h"
#include "parser/IParser.h"

namespace stereo {

// Maps StereoConfigInfo to 23 refocus properties and 4 structs (standard XMP) and the APP15
// sections "LDCDATA" and "CLRIMAG"; on reading, a buffer missing from APP15 falls back to the
// extended packet's refocus "LDC" and GImage "Data" (or, as other writers keep them, the
// standard packet's). On writing, a buffer equal to what the photo already gives is not
// written at all; a changed one replaces every copy the photo holds: the APP15 section, and
// the XMP property in the extended packet (a standard packet's copy moves there); it goes to
// APP15 when the photo holds none.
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
  void init(StereoConfigInfo* info);
  void initSimpleValue();
  void initStructItem();
  void initBufferItem();
  void initCustDataItem();
  void readSimpleValue();
  void readStructItem();
  void readCustDataItem();
  void readBufferItem();
  void writeSimpleValue();
  void writeStructItem();
  void writeCustDataItem();
  // Puts value into the places that hold a copy of it (see the class comment).
  void placeBuffer(const StereoBuffer& value, BufferItem* section, BufferItem* extended);
  void dumpValuesAndBuffers(std::string suffix);
  SimpleItem* getSimpleValueInstance();
  StructItem* getStructItemInstance(const std::string& fieldNamespace,
                                    const std::string& fieldPrefix);
  BufferItem* getBufferItemInstance();
  // The extended operator, made now over mExtendedXmp when the parser was made by buffer.
  IMetaOperator* extendedOperator();
  // The item of list whose name is name, or null.
  static BufferItem* itemNamed(std::vector<BufferItem*>* list, const std::string& name);

  int mCreationMode = 0;
  int mFaceLimit = 3;
  std::string NS_REFOCUS;
  std::string NS_GIMAGE;
  std::string NS_FACE_FIELD;
  std::string NS_FOCUS_FIELD;
  std::string PREFIX_REFOCUS;
  std::string PREFIX_GIMAGE;
  std::string PREFIX_FACE;
  std::string PREFIX_FOCUS;
  std::string ATTRIBUTE_LDC;
  std::string ATTRIBUTE_CLEAR_IMAGE;
  std::string TYPE_LDC_DATA;
  std::string TYPE_CLEAR_IMAGE;
  IMetaOperator* pStandardMetaOperator = nullptr;
  IMetaOperator* pExtendedMetaOperator = nullptr;
  StereoBuffer mExtendedXmp;  // by buffer: the packet of the extended operator still to be made
  IMetaOperator* pCustomizedMetaOperator = nullptr;
  DataCollections* pStandardDataCollections = nullptr;
  DataCollections* pExtendedDataCollections = nullptr;
  DataCollections* pCustomizedDataCollections = nullptr;
  // A write put a buffer into the extended packet, which serialize() then returns.
  bool mExtendedChanged = false;
  std::vector<SimpleItem*>* pListOfSimpleValue = nullptr;
  std::vector<StructItem*>* pListOfStructItem = nullptr;
  std::vector<BufferItem*>* pListOfBufferItem = nullptr;
  std::vector<BufferItem*>* pListOfCustomDataItem = nullptr;
  StereoConfigInfo* pStereoConfigInfo = nullptr;
};

}  // namespace stereo
