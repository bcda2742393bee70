// Typed, soft-failing lookups in one JSON text.
//
// The text is parsed once at construction into a document that the parser owns; the source
// buffer is not referenced afterwards. Every lookup logs an E line and returns a fixed failure
// value (-1, -1.0, false, an empty string or null) when a name is missing or its value has
// another type, so a JSON value equal to the failure value cannot be told from a missing one.
//
// Addressing: `object` is a member of the root whose value is an object (null: the root itself);
// `subObject` a member of that object of any type (null: the object itself); `property` the
// member of the node so found. Among members with the same name the first one wins.
//
// Type rules follow how the text was written: the int lookups take a number without fraction or
// exponent that fits 32 bits (5.0 and 3000000000 are not ints); the double lookup takes only a
// number with a fraction or exponent (1 is not a double); bool takes true/false; string takes
// strings (with embedded zero bytes).
//
//   JsonParser parser(configBuffer);
//   const std::string object = "mask_info", width = "width";
//   int w = parser.getValueIntFromObject(&object, nullptr, &width);  // -1 when absent
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "records/Json.h"

namespace stereo {

using Int2DArray = std::vector<std::vector<int>>;

class JsonParser {
 public:
  // Parses exactly buffer.size bytes (a leading UTF-8 byte-order mark is skipped; zero bytes
  // after the root value, such as a C string's terminator, are tolerated). Nesting depth is not
  // limited by the stack. On an empty buffer or a parse error the document is not an object and
  // every lookup fails.
  explicit JsonParser(const StereoBuffer& buffer);
  virtual ~JsonParser();

  JsonParser(const JsonParser&) = delete;
  JsonParser& operator=(const JsonParser&) = delete;

  int getValueIntFromObject(const std::string* objectName, const std::string* subObjectName,
                            const std::string* propertyName) const;
  double getValueDoubleFromObject(const std::string* objectName, const std::string* subObjectName,
                                  const std::string* propertyName) const;
  std::string getValueStringFromObject(const std::string* objectName,
                                       const std::string* subObjectName,
                                       const std::string* propertyName) const;
  bool getValueBoolFromObject(const std::string* objectName, const std::string* subObjectName,
                              const std::string* propertyName) const;
  // One row per element of the array member `arrayName` of `objectName`: ints are copied, other
  // entries stay 0, an element that is not an array (or is empty) gives an empty row. Null when
  // the array is missing, not an array or empty. The result is the caller's.
  std::unique_ptr<Int2DArray> getInt2DArrayFromObject(const std::string* objectName,
                                                      const std::string* arrayName) const;
  // Element count of the root member `arrayName`, -1 when missing or not an array.
  int getArrayLength(const std::string* arrayName) const;
  // The int member `propertyName` of element `index` of the root array `arrayName`; -1 when the
  // array is missing, the index is outside it, the element is not an object or the member is
  // missing or not an int.
  int getObjectPropertyValueFromArray(const std::string* arrayName, int index,
                                      const std::string* propertyName) const;

  // The root object, or null when the text did not parse into one.
  const JsonValue* root() const { return mDocument.IsObject() ? &mDocument : nullptr; }
  // The first member `name` of `node`, of any type; null, without a log line, when node is not
  // an object or has no such member.
  static const JsonValue* member(const JsonValue& node, const char* name);

  bool isObject() const { return mDocument.IsObject(); }
  // Why a non-empty text did not parse, with the byte offset where it failed; null when it
  // parsed (or was empty).
  const char* parseError(size_t* offset) const;

 private:
  const int INT_FAILURE = -1;
  const double DOUBLE_FAILURE = -1.0;
  JsonDocument mDocument;
  rapidjson::ParseErrorCode mParseError = rapidjson::kParseErrorNone;
  size_t mParseErrorOffset = 0;
};

// Resolves the object and sub-object names of a lookup to a node of the document, or null (with
// an E line). A null objectName gives the root; a null subObjectName gives the object.
const JsonValue* getSearchNode(const JsonDocument& document, const std::string* objectName,
                               const std::string* subObjectName);

}  // namespace stereo
