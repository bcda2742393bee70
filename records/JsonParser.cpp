// Parses one JSON text into a document of its own and answers typed lookups in it. The constructor
// installs the document only when the whole text was accepted; otherwise it remains a null value
// and the lookups return their failure values. Lookups by object name share typedProperty(), which
// finds the node through getSearchNode() and checks the type, while those into a root array share
// topArray(). The lookups are const and leave the document unchanged.
#define LOG_TAG "Parallaxor/JsonParser"

#include "records/JsonParser.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>

#include <cstring>

#include "platform/Log.h"
#include "bytes/Utils.h"

namespace stereo {

namespace {

// Iterative parsing keeps deeply nested input off the call stack; it accepts exactly the texts
// that the default (recursive) parser accepts.
constexpr unsigned PARSE_FLAGS = rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag;

const unsigned char UTF8_BOM[] = {0xEF, 0xBB, 0xBF};

// A null pointer and an empty string both count as no name, so a member whose key is "" cannot be
// reached as a property or as a root array.
bool isEmptyName(const std::string* name) { return name == nullptr || name->empty(); }

// Keeps a null pointer out of a %s in a log line, where it would be undefined behaviour.
const char* nameText(const std::string* name) { return name != nullptr ? name->c_str() : ""; }

// First member of `node` called `name`, compared byte for byte; null when node is not an
// object or has no such member.
const JsonValue* findMember(const JsonValue& node, const char* name, size_t size) {
  // RapidJSON's FindMember() asserts on a value that is not an object, so this test makes the
  // function usable on any node.
  if (!node.IsObject()) return nullptr;
  // The key refers to the caller's characters without copying them, which is enough because it
  // lives only for this search. The explicit size lets a name with a zero byte match in full.
  const JsonValue key(rapidjson::StringRef(name, size));
  auto it = node.FindMember(key);
  return it == node.MemberEnd() ? nullptr : &it->value;
}

const JsonValue* findMember(const JsonValue& node, const std::string& name) {
  return findMember(node, name.data(), name.size());
}

}  // namespace

JsonParser::JsonParser(const StereoBuffer& buffer) {
  ALOGD("<JsonParser>");
  if (buffer.data == nullptr || buffer.size == 0) {
    ALOGE("json buffer is null");
    return;
  }
  const char* text = reinterpret_cast<const char*>(buffer.data);
  size_t size = buffer.size;
  // The size is tested first so that a text of one or two bytes is not read past its end.
  if (size >= sizeof(UTF8_BOM) && std::memcmp(text, UTF8_BOM, sizeof(UTF8_BOM)) == 0) {
    text += sizeof(UTF8_BOM);
    size -= sizeof(UTF8_BOM);
  }
  // The stream is bounded by size, so the text needs no terminator; at its end the stream yields a
  // zero byte, which the reader takes as the end.
  rapidjson::MemoryStream stream(text, size);
  JsonDocument parsed;
  parsed.ParseStream<PARSE_FLAGS, rapidjson::UTF8<>>(stream);
  // The reader treats a zero byte as the end of the text. Zero bytes may close the text (callers
  // count a C string's terminator), but nothing else may follow them.
  bool complete = !parsed.HasParseError();
  if (!complete) {
    mParseError = parsed.GetParseError();
    mParseErrorOffset = parsed.GetErrorOffset();
  }
  // Starts where the reader stopped. For {} followed by a zero byte and x, the stop is at 2: byte
  // 2 passes, byte 3 is refused and becomes the error offset. Even a space after a zero byte is
  // refused. After a parse error the loop does not run, so the reader's own code and offset stay.
  for (size_t pos = stream.Tell(); complete && pos < size; ++pos) {
    complete = text[pos] == '\0';
    if (!complete) {
      mParseError = rapidjson::kParseErrorDocumentRootNotSingular;
      mParseErrorOffset = pos;
    }
  }
  // Swapping exchanges the allocators together with the values, so the nodes are not copied and
  // stay valid when the local document is destroyed. After a failure mDocument is still null,
  // which is what makes isObject() false.
  if (complete) mDocument.Swap(parsed);

  ALOGD("<JsonParser>, mDocument: %p, mDocument.IsObject(): %d", static_cast<void*>(&mDocument),
        mDocument.IsObject() ? 1 : 0);
  ALOGD("<JsonParser>, buffer = %s", Utils::buffer2Str(buffer).c_str());
}

JsonParser::~JsonParser() { ALOGD("<~JsonParser>"); }

const char* JsonParser::parseError(size_t* offset) const {
  // With no error the caller's offset is left untouched, so it has a meaning only when the result
  // is not null. The text returned is a constant of RapidJSON and is not to be freed.
  if (mParseError == rapidjson::kParseErrorNone) return nullptr;
  if (offset != nullptr) *offset = mParseErrorOffset;
  return rapidjson::GetParseError_En(mParseError);
}

const JsonValue* JsonParser::member(const JsonValue& node, const char* name) {
  // The length comes from strlen(), so name must be a terminated string and not null.
  return findMember(node, name, std::strlen(name));
}

const JsonValue* getSearchNode(const JsonDocument& document, const std::string* objectName,
                               const std::string* subObjectName) {
  ALOGD("<getSearchNode>");
  // Returns before subObjectName is looked at: a sub-object name without an object name has no
  // effect.
  if (objectName == nullptr) return &document;
  const JsonValue* object = findMember(document, *objectName);
  if (object == nullptr) {
    ALOGE("<getSearchNode> The member not found, object name = %s", objectName->c_str());
    return nullptr;
  }
  // Needed for the case without a sub-object, where this node is returned as it is and callers
  // expect an object.
  if (!object->IsObject()) {
    ALOGE("<getSearchNode> the value not object, object name = %s", objectName->c_str());
    return nullptr;
  }
  if (subObjectName == nullptr) return object;
  // The type of this node is not checked. When it is a number, say, typedProperty() finds no
  // member in it and fails there.
  const JsonValue* sub = findMember(*object, *subObjectName);
  if (sub == nullptr) {
    ALOGE("<getSearchNode> The member not found, sub object name = %s", subObjectName->c_str());
  }
  return sub;
}

namespace {

// The property under objectName and subObjectName when `is` says it is of that kind, else null
// with an E line that names the caller and what was missing (the property as `label`).
const JsonValue* typedProperty(const JsonDocument& document, const char* caller, const char* kind,
                               bool (JsonValue::*is)() const, const std::string* objectName,
                               const std::string* subObjectName, const std::string* propertyName,
                               const char* label = "property") {
  // The root is tested here because getSearchNode() hands it back unchecked when objectName is
  // null.
  if (isEmptyName(propertyName) || !document.IsObject()) {
    ALOGE("<%s> error!!", caller);
    return nullptr;
  }
  // With {"mask_info":{"width":640}}, object "mask_info" and property "width", this gives the
  // inner object, the next search gives 640, and IsInt accepts it.
  const JsonValue* node = getSearchNode(document, objectName, subObjectName);
  if (node == nullptr) {
    ALOGE("<%s> can not find search node", caller);
    return nullptr;
  }
  const JsonValue* value = findMember(*node, *propertyName);
  if (value == nullptr) {
    ALOGE("<%s> The member not found, property name = %s", caller, propertyName->c_str());
    return nullptr;
  }
  // The predicate is passed as a member function pointer, so one function serves all kinds. It
  // must match the getter the caller uses next, since RapidJSON's getters assert on a value of
  // another type.
  if (!(value->*is)()) {
    ALOGE("<%s> the value not %s, %s = %s", caller, kind, label, propertyName->c_str());
    return nullptr;
  }
  return value;
}

// The document's top-level array arrayName, else null with an E line that names the caller.
const JsonValue* topArray(const JsonDocument& document, const char* caller,
                          const std::string& arrayName) {
  // findMember() also returns null for a root that is not an object, so that case ends in the same
  // failure.
  const JsonValue* array = findMember(document, arrayName);
  if (array == nullptr) {
    ALOGE("<%s> The member not found, array name = %s", caller, arrayName.c_str());
    return nullptr;
  }
  if (!array->IsArray()) {
    ALOGE("<%s> the value not array, array name = %s", caller, arrayName.c_str());
    return nullptr;
  }
  return array;
}

}  // namespace

int JsonParser::getValueIntFromObject(const std::string* objectName,
                                      const std::string* subObjectName,
                                      const std::string* propertyName) const {
  // typedProperty() would refuse the same input; testing here first adds the state of the root and
  // the name to the log.
  if (isEmptyName(propertyName) || !mDocument.IsObject()) {
    ALOGE("<getValueIntFromObject> error!!");
    ALOGE("mDocument.IsObject(): %d, propertyName: %s", mDocument.IsObject() ? 1 : 0,
          nameText(propertyName));
    return INT_FAILURE;
  }
  const JsonValue* value =
      typedProperty(mDocument, "getValueIntFromObject", "int", &JsonValue::IsInt, objectName,
                    subObjectName, propertyName);
  return value != nullptr ? value->GetInt() : INT_FAILURE;
}

double JsonParser::getValueDoubleFromObject(const std::string* objectName,
                                            const std::string* subObjectName,
                                            const std::string* propertyName) const {
  const JsonValue* value =
      typedProperty(mDocument, "getValueDoubleFromObject", "double", &JsonValue::IsDouble,
                    objectName, subObjectName, propertyName);
  return value != nullptr ? value->GetDouble() : DOUBLE_FAILURE;
}

std::string JsonParser::getValueStringFromObject(const std::string* objectName,
                                                 const std::string* subObjectName,
                                                 const std::string* propertyName) const {
  const JsonValue* value =
      typedProperty(mDocument, "getValueStringFromObject", "string", &JsonValue::IsString,
                    objectName, subObjectName, propertyName);
  if (value == nullptr) return std::string();
  const char* chars = value->GetString();
  if (chars == nullptr) {
    ALOGE("<getValueStringFromObject> pass nullptr into std::string constructor");
    return std::string();
  }
  // The length is passed so that embedded zero bytes survive: a string of a, a zero byte and b
  // gives three bytes, where the pointer alone would give one.
  return std::string(chars, value->GetStringLength());
}

bool JsonParser::getValueBoolFromObject(const std::string* objectName,
                                        const std::string* subObjectName,
                                        const std::string* propertyName) const {
  const JsonValue* value =
      typedProperty(mDocument, "getValueBoolFromObject", "bool", &JsonValue::IsBool, objectName,
                    subObjectName, propertyName);
  return value != nullptr && value->GetBool();
}

std::unique_ptr<Int2DArray> JsonParser::getInt2DArrayFromObject(
    const std::string* objectName, const std::string* arrayName) const {
  const JsonValue* array =
      typedProperty(mDocument, "getInt2DArrayFromObject", "array", &JsonValue::IsArray, objectName,
                    nullptr, arrayName, "property name");
  if (array == nullptr) return nullptr;
  if (array->Empty()) {
    ALOGE("<getInt2DArrayFromObject> the array is empty, property name = %s", arrayName->c_str());
    return nullptr;
  }
  // All rows exist from the start, empty, so row i stays matched to element i even when elements
  // are skipped. [[1,2.5],7,[3]] gives the rows {1,0}, {} and {3}; rows may differ in length.
  auto result = std::make_unique<Int2DArray>(array->Size());
  for (rapidjson::SizeType i = 0; i < array->Size(); ++i) {
    const JsonValue& element = (*array)[i];
    if (!element.IsArray()) continue;  // an element of another kind leaves an empty row
    std::vector<int>& row = (*result)[i];
    // Zeros are filled in first, so the loop below can pass over entries that are not ints without
    // losing their positions.
    row.resize(element.Size(), 0);
    for (rapidjson::SizeType j = 0; j < element.Size(); ++j) {
      if (element[j].IsInt()) row[j] = element[j].GetInt();
    }
  }
  return result;
}

int JsonParser::getArrayLength(const std::string* arrayName) const {
  if (isEmptyName(arrayName) || !mDocument.IsObject()) {
    ALOGE("<getArrayLength> error!!");
    return INT_FAILURE;
  }
  const JsonValue* array = topArray(mDocument, "getArrayLength", *arrayName);
  if (array == nullptr) return INT_FAILURE;
  // A SizeType count above INT_MAX cannot occur: every element takes at least one byte of a
  // buffer whose size is 32 bits, and a comma besides.
  return static_cast<int>(array->Size());
}

int JsonParser::getObjectPropertyValueFromArray(const std::string* arrayName, int index,
                                                const std::string* propertyName) const {
  if (isEmptyName(arrayName) || isEmptyName(propertyName) || !mDocument.IsObject()) {
    ALOGE("<getObjectPropertyValueFromArray> error!!");
    return INT_FAILURE;
  }
  const JsonValue* array = topArray(mDocument, "getObjectPropertyValueFromArray", *arrayName);
  if (array == nullptr) return INT_FAILURE;
  // The sign is tested before the cast to an unsigned type. An array of 3 accepts 0 to 2; the test
  // has to come before the subscript, which in RapidJSON only asserts its range.
  if (index < 0 || static_cast<rapidjson::SizeType>(index) >= array->Size()) {
    ALOGE(
        "<getObjectPropertyValueFromArray> index %d outside the array, array name = %s, size = %u",
        index, arrayName->c_str(), static_cast<unsigned>(array->Size()));
    return INT_FAILURE;
  }
  const JsonValue& element = (*array)[static_cast<rapidjson::SizeType>(index)];
  if (!element.IsObject()) {
    ALOGE("<getObjectPropertyValueFromArray> element %d not object, array name = %s", index,
          arrayName->c_str());
    return INT_FAILURE;
  }
  // In {"faces":[{"id":7},{"id":9}]}, array "faces", index 1 and property "id" lead to 9. Only
  // members directly in the element are searched, not those of objects nested in it.
  const JsonValue* value = findMember(element, *propertyName);
  if (value == nullptr) {
    ALOGE("<getObjectPropertyValueFromArray> The member not found, property name = %s",
          propertyName->c_str());
    return INT_FAILURE;
  }
  // Applies the same rule as the other int lookup: a 9.0 in the text is refused, not converted.
  if (!value->IsInt()) {
    ALOGE("<getObjectPropertyValueFromArray> the value not int, property name = %s",
          propertyName->c_str());
    return INT_FAILURE;
  }
  return value->GetInt();
}

}  // namespace stereo
