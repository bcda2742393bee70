/*
 * Checks how JsonParser reads a JSON text held in a StereoBuffer and how its lookups answer, both
 * on good input and on failure. Most tests build a parser through parse(), which wipes the source
 * text before handing the parser back, then look values up by name. A failed lookup returns a
 * fixed value such as -1, an empty string, false or null, and a real value can equal it, so many
 * tests also check the captured log lines. The last tests run the parser on a small stack and from
 * several threads at once.
 */
#include "records/JsonParser.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "support/TestSupport.h"

using stereo::Int2DArray;
using stereo::JsonParser;
using stereo::StereoBuffer;
using testsupport::LogCapture;

namespace {

// Keeps the text alive for the parse only: the parser must not reference it afterwards.
std::unique_ptr<JsonParser> parse(std::string text) {
  // An empty string still yields a non-null pointer here, with size 0, so parse("") tests empty
  // text and not the null buffer that has its own test below.
  StereoBuffer buffer{reinterpret_cast<uint8_t*>(&text[0]), static_cast<uint32_t>(text.size())};
  auto parser = std::make_unique<JsonParser>(buffer);
  // The new content has the same length, so it overwrites the very bytes the buffer pointed at. A
  // parser that kept pointers into the text would then return runs of x instead of its values.
  text.assign(text.size(), 'x');
  return parser;
}

// The lookups take names as pointers to std::string, so each name needs a named object whose
// address can be passed. A null object name starts the search at the root.
const std::string A = "a";
const std::string O = "o";

// Both malformed text and valid JSON with another root type must end the same way: isObject() is
// false and each lookup gives its failure value plus its own error line. Strings holding a zero
// byte are built with an explicit length, since the plain constructor would stop at that byte and
// drop the part under test.
TEST(JsonParserTest, TextThatIsNotOneJsonObjectFailsEveryLookup) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty text", ""},
      {"white space only", " \n\t"},
      {"not JSON", "mask_info"},
      {"unclosed object", "{\"a\": 1"},
      {"root array", "[{\"a\": 1}]"},
      {"root number", "1"},
      {"two root objects", "{\"a\": 1} {\"a\": 2}"},
      {"trailing garbage", "{\"a\": 1} x"},
      {"trailing comma", "{\"a\": 1,}"},
      {"comment", "// c\n{\"a\": 1}"},
      {"NaN", "{\"a\": NaN}"},
      {"garbage after a zero byte", std::string("{\"a\": 1}\0x", 10)},
      {"half a byte-order mark", "\xEF\xBB{\"a\": 1}"},
      {"zero byte inside the object", std::string("{\"a\":\0 1}", 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    LogCapture log;
    auto p = parse(c.second);
    EXPECT_FALSE(p->isObject());
    // The root is not an object, so the lookup must fail before it searches for the name. The two
    // log checks below cover both parts of the report: which method failed, and the state and name
    // it was given.
    EXPECT_EQ(p->getValueIntFromObject(nullptr, nullptr, &A), -1);
    EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_ERROR, "<getValueIntFromObject> error!!"));
    EXPECT_TRUE(
        log.containsWithPrio(ANDROID_LOG_ERROR, "mDocument.IsObject(): 0, propertyName: a"));
    EXPECT_EQ(p->getValueDoubleFromObject(nullptr, nullptr, &A), -1.0);
    EXPECT_TRUE(log.contains("<getValueDoubleFromObject> error!!"));
    EXPECT_EQ(p->getValueStringFromObject(nullptr, nullptr, &A), "");
    EXPECT_TRUE(log.contains("<getValueStringFromObject> error!!"));
    EXPECT_FALSE(p->getValueBoolFromObject(nullptr, nullptr, &A));
    EXPECT_TRUE(log.contains("<getValueBoolFromObject> error!!"));
    EXPECT_EQ(p->getInt2DArrayFromObject(nullptr, &A), nullptr);
    EXPECT_TRUE(log.contains("<getInt2DArrayFromObject> error!!"));
    EXPECT_EQ(p->getArrayLength(&A), -1);
    EXPECT_TRUE(log.contains("<getArrayLength> error!!"));
    EXPECT_EQ(p->getObjectPropertyValueFromArray(&A, 0, &A), -1);
    EXPECT_TRUE(log.contains("<getObjectPropertyValueFromArray> error!!"));
  }
}

// Offsets count bytes from 0. In the text with a trailing x, the object fills bytes 0 to 7 and a
// space is byte 8, so the error lies at 9. A zero byte in place of that space gives the same
// offset. For unclosed input the offset equals the text length, such as 7, or 204800 for the run
// of opening brackets.
TEST(JsonParserTest, ParseErrorSaysWhyAndWhere) {
  const struct {
    std::string text;
    const char* reason;  // null: the text parsed
    size_t offset;
  } cases[] = {
      {"{\"a\": 1}", nullptr, 0},
      {"[1, 2]", nullptr, 0},  // parses, though not an object
      {"{\"a\": 1", "Missing a comma or '}' after an object member.", 7},
      {"{\"a\": 1} x", "The document root must not be followed by other values.", 9},
      {std::string("{\"a\": 1}\0x", 10), "The document root must not be followed by other values.",
       9},
      {std::string(200 * 1024, '['), "Invalid value.", 200 * 1024},
  };
  for (const auto& c : cases) {
    // Cut to 20 characters so that the case with 204800 brackets does not flood the failure
    // output.
    SCOPED_TRACE(c.text.substr(0, 20));
    auto p = parse(c.text);
    // An arbitrary marker: when the text parsed, parseError() must leave the caller's offset
    // untouched, so 12345 has to survive.
    size_t offset = 12345;
    const char* reason = p->parseError(&offset);
    if (c.reason == nullptr) {
      EXPECT_EQ(reason, nullptr);
      EXPECT_EQ(offset, 12345u);
    } else {
      ASSERT_NE(reason, nullptr);
      EXPECT_STREQ(reason, c.reason);
      EXPECT_EQ(offset, c.offset);
    }
  }
  // Empty text reports no reason although isObject() is false for it, so a null reason alone does
  // not prove that there is an object to search. The call also shows that the offset pointer may
  // be null.
  EXPECT_EQ(parse("")->parseError(nullptr), nullptr);
}

TEST(JsonParserTest, NullBufferLogsAndLeavesTheDocumentEmpty) {
  // The capture has to exist before the parser, because the message is written while the parser is
  // being constructed.
  LogCapture log;
  JsonParser p{StereoBuffer{}};
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_ERROR, "json buffer is null"));
  EXPECT_FALSE(p.isObject());
  EXPECT_EQ(p.getValueIntFromObject(nullptr, nullptr, &A), -1);
}

// Zero bytes are accepted only as a tail: here nothing but zero bytes follows the first one, while
// the earlier tests reject an x after it. The mark counts only with all three of its bytes.
TEST(JsonParserTest, AcceptsByteOrderMarkWhiteSpaceAndTerminatingZeroBytes) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"plain", "{\"a\":7}"},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":7}"},
      {"white space around", " \r\n\t{ \"a\" : 7 }\n"},
      {"C string terminator", std::string("{\"a\":7}\0", 8)},
      {"several zero bytes", std::string("{\"a\":7}\n\0\0\0", 11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    LogCapture log;
    auto p = parse(c.second);
    EXPECT_TRUE(p->isObject());
    EXPECT_EQ(p->getValueIntFromObject(nullptr, nullptr, &A), 7);
    EXPECT_TRUE(log.containsSubstring("mDocument.IsObject(): 1"));
  }
}

// The spelling decides the type, not the numeric value: 2 is an int, while 2.0 and 2e0 are
// doubles, and neither getter converts. 3000000000 is above 2147483647, so the int lookup refuses
// it instead of wrapping.
TEST(JsonParserTest, NumbersAreTypedByHowTheyAreWritten) {
  auto p = parse(
      R"({"o": {"int": 2, "frac": 2.0, "exp": 2e0, "big": 3000000000, "neg": -1,
                "min": -2147483648, "max": 2147483647, "text": "2", "flag": true,
                "nothing": null}})");
  auto name = [](const char* n) { return std::string(n); };
  // The error line tells a stored -1 from a failed lookup: "neg" and "frac" both return -1, but
  // only "frac" may log an error.
  struct IntCase {
    const char* property;
    int expected;
    const char* errorLine;  // null: no error line
  };
  const IntCase ints[] = {
      {"int", 2, nullptr},
      {"neg", -1, nullptr},
      {"min", -2147483647 - 1, nullptr},
      {"max", 2147483647, nullptr},
      {"frac", -1, "<getValueIntFromObject> the value not int, property = frac"},
      {"exp", -1, "<getValueIntFromObject> the value not int, property = exp"},
      {"big", -1, "<getValueIntFromObject> the value not int, property = big"},
      {"text", -1, "<getValueIntFromObject> the value not int, property = text"},
      {"flag", -1, "<getValueIntFromObject> the value not int, property = flag"},
      {"nothing", -1, "<getValueIntFromObject> the value not int, property = nothing"},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.property);
    LogCapture log;
    const std::string property = name(c.property);
    EXPECT_EQ(p->getValueIntFromObject(&O, nullptr, &property), c.expected);
    if (c.errorLine != nullptr) {
      EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_ERROR, c.errorLine));
    } else {
      // A successful lookup may still log, but only below error priority.
      for (const auto& line : log.lines()) EXPECT_LT(line.prio, ANDROID_LOG_ERROR) << line.message;
    }
  }

  const std::string intName = "int", fracName = "frac", expName = "exp", textName = "text",
                    flagName = "flag";
  LogCapture log;
  EXPECT_EQ(p->getValueDoubleFromObject(&O, nullptr, &intName), -1.0);
  EXPECT_TRUE(log.containsWithPrio(
      ANDROID_LOG_ERROR, "<getValueDoubleFromObject> the value not double, property = int"));
  EXPECT_EQ(p->getValueDoubleFromObject(&O, nullptr, &fracName), 2.0);
  EXPECT_EQ(p->getValueDoubleFromObject(&O, nullptr, &expName), 2.0);
  EXPECT_EQ(p->getValueStringFromObject(&O, nullptr, &textName), "2");
  EXPECT_EQ(p->getValueStringFromObject(&O, nullptr, &intName), "");
  EXPECT_TRUE(log.contains("<getValueStringFromObject> the value not string, property = int"));
  EXPECT_TRUE(p->getValueBoolFromObject(&O, nullptr, &flagName));
  // An int is not read as a truth value, so 2 gives false, the same result as a failed lookup.
  EXPECT_FALSE(p->getValueBoolFromObject(&O, nullptr, &intName));
}

TEST(JsonParserTest, NamesResolveObjectThenSubObjectThenProperty) {
  auto p = parse(R"({"top": 1, "o": {"x": 5, "sub": {"x": 6}, "leaf": 9},
                    "dup": {"x": 1}, "dup": {"x": 2}, "scalar": 3})");
  const std::string top = "top", x = "x", sub = "sub", leaf = "leaf", dup = "dup",
                    scalar = "scalar", missing = "missing", empty;

  // The name x exists at two depths with different values, 5 and 6, so a search at the wrong level
  // shows up as a wrong number.
  EXPECT_EQ(p->getValueIntFromObject(nullptr, nullptr, &top), 1);
  EXPECT_EQ(p->getValueIntFromObject(&O, nullptr, &x), 5);
  EXPECT_EQ(p->getValueIntFromObject(&O, &sub, &x), 6);
  // Of two members with one name the first counts.
  EXPECT_EQ(p->getValueIntFromObject(&dup, nullptr, &x), 1);

  // Every text in lines must appear in the log for its lookup; their order is not checked. When
  // the object or sub-object cannot be resolved, two lines are expected: one from getSearchNode
  // with the cause and one from the calling getter. The list must not be empty, as its first entry
  // labels the case.
  struct Miss {
    const std::string* object;
    const std::string* sub;
    const std::string* property;
    std::vector<std::string> lines;
  };
  const Miss misses[] = {
      {&missing,
       nullptr,
       &x,
       {"<getSearchNode> The member not found, object name = missing",
        "<getValueIntFromObject> can not find search node"}},
      {&scalar,
       nullptr,
       &x,
       {"<getSearchNode> the value not object, object name = scalar",
        "<getValueIntFromObject> can not find search node"}},
      {&O,
       &missing,
       &x,
       {"<getSearchNode> The member not found, sub object name = missing",
        "<getValueIntFromObject> can not find search node"}},
      // A sub-object of another type is found, but a member of it is not.
      {&O, &leaf, &x, {"<getValueIntFromObject> The member not found, property name = x"}},
      {&O,
       nullptr,
       &missing,
       {"<getValueIntFromObject> The member not found, property name = missing"}},
      {&O,
       nullptr,
       &empty,
       {"<getValueIntFromObject> error!!", "mDocument.IsObject(): 1, propertyName: "}},
      {&O,
       nullptr,
       nullptr,
       {"<getValueIntFromObject> error!!", "mDocument.IsObject(): 1, propertyName: "}},
  };
  for (const Miss& m : misses) {
    SCOPED_TRACE(m.lines.front());
    LogCapture log;
    EXPECT_EQ(p->getValueIntFromObject(m.object, m.sub, m.property), -1);
    for (const std::string& line : m.lines) {
      EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_ERROR, line)) << line;
    }
  }
}

TEST(JsonParserTest, StringsKeepTheirFullLengthAndTheParserOwnsThem) {
  auto p = parse(R"({"s": "a\u0000b", "e": "", "u": "caf\u00e9"})");
  const std::string s = "s", e = "e", u = "u";
  // The escaped zero character must survive inside the result, so the expected string is given its
  // length of 3; without it the comparison value would be just "a".
  EXPECT_EQ(p->getValueStringFromObject(nullptr, nullptr, &s), std::string("a\0b", 3));
  // A stored empty string looks the same as the failure value, so the result alone cannot tell
  // them apart.
  EXPECT_EQ(p->getValueStringFromObject(nullptr, nullptr, &e), "");
  EXPECT_EQ(p->getValueStringFromObject(nullptr, nullptr, &u), "caf\xC3\xA9");
}

TEST(JsonParserTest, TwoDimensionalArraysCopyIntsRowByRow) {
  auto p = parse(R"({"m": {"runs": [[0, 4], [10, 2]], "mixed": [[1, "x"], [], 5, {"a": 1},
                              [2.5, 3, true]], "none": [], "flat": 7},
                    "rootRuns": [[1]]})");
  const std::string m = "m", runs = "runs", mixed = "mixed", none = "none", flat = "flat",
                    missing = "missing", rootRuns = "rootRuns";

  auto r = p->getInt2DArrayFromObject(&m, &runs);
  ASSERT_NE(r, nullptr);
  // The assertion above leaves the test on null, so the dereference here is never reached without
  // an array.
  EXPECT_EQ(*r, (Int2DArray{{0, 4}, {10, 2}}));

  // Entries that are not ints stay 0; elements that are not arrays give empty rows.
  r = p->getInt2DArrayFromObject(&m, &mixed);
  ASSERT_NE(r, nullptr);
  // Each row keeps the length of its source element, so positions still match the JSON: [2.5, 3,
  // true] becomes 0, 3, 0, and 2.5 is not cut to 2.
  EXPECT_EQ(*r, (Int2DArray{{1, 0}, {}, {}, {}, {0, 3, 0}}));

  r = p->getInt2DArrayFromObject(nullptr, &rootRuns);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(*r, (Int2DArray{{1}}));

  // An empty outer array gives null, just like a member that is not an array, so callers cannot
  // tell the two apart by the result.
  EXPECT_EQ(p->getInt2DArrayFromObject(&m, &none), nullptr);
  EXPECT_EQ(p->getInt2DArrayFromObject(&m, &flat), nullptr);
  LogCapture log;
  EXPECT_EQ(p->getInt2DArrayFromObject(&m, &missing), nullptr);
  EXPECT_TRUE(
      log.contains("<getInt2DArrayFromObject> The member not found, property name = missing"));
  EXPECT_EQ(p->getInt2DArrayFromObject(&missing, &runs), nullptr);
  EXPECT_TRUE(log.contains("<getInt2DArrayFromObject> can not find search node"));
}

TEST(JsonParserTest, ArrayElementsAreReachedOnlyInsideTheArray) {
  auto p = parse(R"({"faces": [{"left": 1, "name": "x"}, 7, [1, 2], {"left": -1}],
                    "notArray": {"left": 1}})");
  const std::string faces = "faces", left = "left", name = "name", right = "right",
                    notArray = "notArray", missing = "missing";
  // The length counts elements of any type, here two objects, a number and an array.
  EXPECT_EQ(p->getArrayLength(&faces), 4);
  EXPECT_EQ(p->getObjectPropertyValueFromArray(&faces, 0, &left), 1);
  // This -1 is the stored value of the fourth element, not a failure.
  EXPECT_EQ(p->getObjectPropertyValueFromArray(&faces, 3, &left), -1);

  struct Case {
    const std::string* array;
    int index;
    const std::string* property;
    const char* line;
  };
  // With four elements the valid indexes are 0 to 3, so 4 is the first one outside. The negative
  // and the largest int index must be refused by the range check as well, before any element is
  // touched.
  const Case cases[] = {
      {&faces, 4, &left, "<getObjectPropertyValueFromArray> index 4 outside the array"},
      {&faces, -1, &left, "<getObjectPropertyValueFromArray> index -1 outside the array"},
      {&faces, 2147483647, &left, "<getObjectPropertyValueFromArray> index 2147483647 outside"},
      {&faces, 1, &left, "<getObjectPropertyValueFromArray> element 1 not object"},
      {&faces, 2, &left, "<getObjectPropertyValueFromArray> element 2 not object"},
      {&faces, 0, &right,
       "<getObjectPropertyValueFromArray> The member not found, property name = right"},
      {&faces, 0, &name,
       "<getObjectPropertyValueFromArray> the value not int, property name = name"},
      {&notArray, 0, &left,
       "<getObjectPropertyValueFromArray> the value not array, array name = notArray"},
      {&missing, 0, &left,
       "<getObjectPropertyValueFromArray> The member not found, array name = missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    EXPECT_EQ(p->getObjectPropertyValueFromArray(c.array, c.index, c.property), -1);
    EXPECT_TRUE(log.containsSubstring(c.line));
  }

  LogCapture log;
  EXPECT_EQ(p->getArrayLength(&notArray), -1);
  EXPECT_TRUE(log.contains("<getArrayLength> the value not array, array name = notArray"));
  EXPECT_EQ(p->getArrayLength(&missing), -1);
  EXPECT_TRUE(log.contains("<getArrayLength> The member not found, array name = missing"));
}

// Parses on a thread with a small stack: a parser that recursed once per level would overflow it.
struct NestedParse {
  std::string text;
  // Both results start at values the test does not accept, so a thread that never filled them in
  // makes it fail.
  bool isObject = false;
  int value = 0;
};

// Has the signature pthread_create needs and receives the job as its argument. The parser is a
// local, so its destruction also runs on the small stack, not just parsing and lookup.
void* parseNested(void* arg) {
  auto* job = static_cast<NestedParse*>(arg);
  StereoBuffer buffer{reinterpret_cast<uint8_t*>(&job->text[0]),
                      static_cast<uint32_t>(job->text.size())};
  JsonParser parser(buffer);
  job->isObject = parser.isObject();
  const std::string last = "last";
  job->value = parser.getValueIntFromObject(nullptr, nullptr, &last);
  return nullptr;
}

TEST(JsonParserTest, DeeplyNestedTextParsesWithoutExhaustingTheStack) {
  // With a stack of 262144 bytes, 10000 levels leave about 26 bytes per level, too little for a
  // call frame at each one.
  const int depth = 10000;
  std::vector<NestedParse> jobs(2);
  // The first text nests arrays and puts "last" behind them, so the lookup works only if parsing
  // got past the whole nest. The second nests objects and puts "last" in front.
  jobs[0].text =
      "{\"deep\": " + std::string(depth, '[') + std::string(depth, ']') + ", \"last\": 3}";
  jobs[1].text = "{\"last\": 3, \"deep\": ";
  for (int i = 0; i < depth; ++i) jobs[1].text += "{\"a\": ";
  // One brace more than depth, 10001 in all, because the outer object has to be closed too.
  jobs[1].text += "0" + std::string(depth, '}') + "}";
  for (NestedParse& job : jobs) {
    // Raw pthreads are used because std::thread offers no way to choose the stack size.
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, &parseNested, &job), 0);
    // Joining first makes the job's results visible to this thread and keeps the job alive for as
    // long as the worker uses it.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(job.isObject);
    EXPECT_EQ(job.value, 3);
  }
}

// Shares one parser between four threads without any lock, so lookups must not disturb each other.
// Member k0 holds 0, k1 holds 3 and so on up to k199 with 597, which lets each thread compute the
// expected value itself.
TEST(JsonParserTest, ConcurrentLookupsOnOneParserAgree) {
  std::string text = "{\"o\": {";
  for (int i = 0; i < 200; ++i)
    text += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i * 3);
  text += "}}";
  auto p = parse(text);
  std::vector<std::thread> threads;
  // One counter per thread: each worker writes only its own element, so the counters need no lock,
  // and they are read after the joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The index t is captured by value because the loop changes it while workers run; everything
    // else is captured by reference and outlives them thanks to the joins.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 200; ++i) {
          const std::string key = "k" + std::to_string(i);
          if (p->getValueIntFromObject(&O, nullptr, &key) != i * 3) ++wrong[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0);
}

}  // namespace
