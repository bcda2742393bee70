/*
 * Exercises an XMP metadata object from parsing through getters and setters to serialising, mostly
 * by building small packets as text and comparing what comes back. One group of tests feeds it
 * damaged, hostile or costly packets, which must be refused with a reason while the object stays
 * usable and stderr stays empty. Another group covers large base64 values, which are kept out of
 * the toolkit's parse and must still read and write as if they had not been. Log capture, buffer
 * pool, log threshold and trace recorder are state outside the objects, so tests that change them
 * also put them back.
 */
#include "stores/XmpMeta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bytes/Base64.h"
#include "bytes/BufferManager.h"
#include "platform/Log.h"
#include "platform/Trace.h"
#include "stores/PacketScan.h"
#include "stores/XmpToolkit.h"
#include "support/TestSupport.h"
#include "support/XmpTesting.h"

using stereo::StereoBuffer;
using stereo::XmpMeta;
using testsupport::LogCapture;

namespace {

const std::string REFOCUS_NS = PARALLAXOR_REFOCUS_NS;
const std::string GDEPTH_NS = "http://ns.google.com/photos/1.0/depthmap/";
// Home of HasExtendedXMP, the property in which a standard packet names the GUID of its extended
// packet.
const std::string XMPNOTE_NS = "http://ns.adobe.com/xmp/note/";
const std::string DC_NS = "http://purl.org/dc/elements/1.1/";

// A packet with its own namespace declarations; body goes inside rdf:Description.
std::string packet(const std::string& body, const std::string& attributes = "") {
  // Both arguments are pasted in without any escaping. Many tests depend on this to plant
  // forbidden characters, broken markup or additional xmlns declarations, so escaping here would
  // quietly turn them into tests of valid packets.
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:GDepth=\"http://ns.google.com/photos/1.0/depthmap/\" " +
         attributes + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// The buffer points into text and owns nothing, so the string must outlive it and must not be
// resized meanwhile. It takes a non-const reference, which is why loops over const lists copy each
// text first. An empty string gives size 0.
StereoBuffer viewOf(std::string& text) {
  StereoBuffer b;
  b.data = reinterpret_cast<uint8_t*>(&text[0]);
  b.size = static_cast<uint32_t>(text.size());
  return b;
}

// The C++ standard fixes the output of mt19937, so a seed yields the same bytes on every platform
// and a failure can be repeated.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

std::string serialized(const XmpMeta& meta) {
  std::string text;
  text = testsupport::textOf(meta);
  return text;
}

// The log capture is a member and thus made anew for each test, so a check for missing messages
// covers the whole test unless the test clears the log itself.
class XmpMetaTest : public ::testing::Test {
 protected:
  // Decoded base64 lies in pool buffers that the metadata object does not free. They are released
  // here so that one test's slabs do not pile up in the next, and only if there are some.
  void TearDown() override {
    if (stereo::BufferManager::slabCount() > 0) stereo::BufferManager::releaseAll();
  }
  LogCapture log;
};

}  // namespace

TEST_F(XmpMetaTest, EmptyBufferParsesNothingAndStillAcceptsSetters) {
  // The three ways of being empty: no pointer and no size, a pointer with size 0, and a size of 12
  // without a pointer. The last one must not be dereferenced on the strength of its size.
  uint8_t byte = '<';
  const StereoBuffer empties[] = {stereo::StereoBuffer(), StereoBuffer{&byte, 0},
                                  StereoBuffer{nullptr, 12}};
  for (const StereoBuffer& empty : empties) {
    stereo::Status metaWhy;
    XmpMeta meta = testsupport::xmpOrEmpty(empty, &metaWhy);
    EXPECT_TRUE(metaWhy.isOk());
    EXPECT_FALSE(meta.hasAnyProperty());
    // A value set beforehand shows that a miss leaves the output argument untouched. Other tests
    // below use the same trick.
    std::string value = "kept";
    EXPECT_FALSE(testsupport::found(meta.getPropertyString(REFOCUS_NS, "TouchCoordXLast"), &value));
    EXPECT_EQ(value, "kept");

    EXPECT_TRUE(meta.setPropertyString(REFOCUS_NS, "TouchCoordXLast", "17").isOk());
    EXPECT_TRUE(testsupport::found(meta.getPropertyString(REFOCUS_NS, "TouchCoordXLast"), &value));
    EXPECT_EQ(value, "17");
    EXPECT_TRUE(meta.hasAnyProperty());
    const std::string text = serialized(meta);
    EXPECT_NE(text.find("QavRefocus:TouchCoordXLast=\"17\""), std::string::npos) << text;
    // A namespace that no property uses must not be declared in the output.
    EXPECT_EQ(text.find("GDepth"), std::string::npos) << text;
  }
  // Log texts are compared literally, so the spelling here has to match the message as it is
  // logged.
  EXPECT_TRUE(log.contains("consutruct XmpMeta by StereoBuffer"));
  EXPECT_FALSE(log.contains("<XmpMeta> ParseFromBuffer"));
}

// Asking with an unknown namespace URI is an error, DamagedXmp with the toolkit's code, while a
// missing property in a known namespace is NotFound. Callers can tell the two apart by the reason
// alone.
TEST_F(XmpMetaTest, GetterOfUnregisteredNamespaceGivesTheToolkitsErrorNotAbsence) {
  XmpMeta meta = testsupport::xmpOf(stereo::StereoBuffer());
  const stereo::Result<std::string> value =
      meta.getPropertyString("http://nobody.example/registered/", "A");
  ASSERT_FALSE(value.isOk());
  EXPECT_EQ(value.status().reason(), stereo::Reason::DamagedXmp);
  EXPECT_EQ(value.status().detail(),
            "<getPropertyString> XMPErr_BadSchema (-101), nameSpace = "
            "http://nobody.example/registered/, propName = A");
  // A property that is simply not there is absence, logged at D only.
  const stereo::Result<std::string> missing = meta.getPropertyString(REFOCUS_NS, "JpsWidth");
  ASSERT_FALSE(missing.isOk());
  EXPECT_EQ(missing.status().reason(), stereo::Reason::NotFound);
  // Covers both calls above, since the log has not been cleared: neither the error nor the miss
  // may have logged a warning.
  EXPECT_EQ(log.messagesFrom(ANDROID_LOG_WARN), std::vector<std::string>());
}

// Four kinds of input for the constructor that takes a pointer and a length: good text, length 0,
// a null pointer with a length, and a negative length. Only the last one is a failure, and even
// then the object accepts setters.
TEST_F(XmpMetaTest, TextConstructorParsesAnyNonNullText) {
  std::string good = packet("<dc:format>image/jpeg</dc:format>");
  {
    stereo::Status metaWhy;
    XmpMeta meta = testsupport::xmpOrEmpty(good.c_str(), good.size(), &metaWhy);
    std::string value;
    EXPECT_TRUE(testsupport::found(meta.getPropertyString(DC_NS, "format"), &value));
    EXPECT_EQ(value, "image/jpeg");
    EXPECT_TRUE(log.contains("consutruct XmpMeta by XMP_StringPtr"));
  }
  {
    stereo::Status metaWhy;
    XmpMeta meta = testsupport::xmpOrEmpty(good.c_str(), 0, &metaWhy);  // parsed as an empty text
    EXPECT_TRUE(metaWhy.isOk());
    EXPECT_FALSE(meta.hasAnyProperty());
  }
  {
    stereo::Status metaWhy;
    XmpMeta meta = testsupport::xmpOrEmpty(nullptr, 100, &metaWhy);
    EXPECT_TRUE(metaWhy.isOk());
  }
  log.clear();
  {
    stereo::Status metaWhy;
    XmpMeta meta = testsupport::xmpOrEmpty(
        good.c_str(), -1, &metaWhy);  // never handed to the toolkit as a huge length
    // A length of -1 converted to an unsigned type would be an enormous size. It must be refused
    // by its own message, before the text is looked at.
    EXPECT_FALSE(metaWhy.isOk());
    EXPECT_TRUE(testsupport::says(metaWhy, "XMPErr_BadParam (length -1)"));
    EXPECT_TRUE(meta.setPropertyString(DC_NS, "format", "x").isOk());
    EXPECT_TRUE(meta.hasAnyProperty());
  }
}

TEST_F(XmpMetaTest, RefusedPacketIsLoggedAndLeavesAnEmptyUsableObject) {
  // Cut off in the middle, no XML at all, a second root element behind a complete packet, and a
  // document type that defines an entity. In the last two the property is there to be read, so a
  // parser that was lenient or kept partial results would be caught.
  const std::string cases[] = {
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF",  // truncated
      "this is not XML at all",
      packet("<dc:format>a</dc:format>") + "<trailing/>",
      "<?xml version='1.0'?><!DOCTYPE x [<!ENTITY a 'aaaa'>]>" +
          packet("<dc:format>&a;</dc:format>"),
  };
  for (std::string text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    log.clear();
    stereo::Status metaWhy;
    XmpMeta meta = testsupport::xmpOrEmpty(viewOf(text), &metaWhy);
    EXPECT_FALSE(metaWhy.isOk());
    EXPECT_TRUE(testsupport::says(metaWhy, "XMPErr_BadXML"));
    std::string value;
    EXPECT_FALSE(testsupport::found(meta.getPropertyString(DC_NS, "format"), &value));
    // Nothing of a refused packet may remain, even where the fault comes after a complete
    // description. The setter then starts from an empty object, and the output holds only what was
    // set.
    EXPECT_FALSE(meta.hasAnyProperty());
    EXPECT_TRUE(meta.setPropertyString(GDEPTH_NS, "Format", "RangeInverse").isOk());
    const std::string out = serialized(meta);
    EXPECT_NE(out.find("GDepth:Format=\"RangeInverse\""), std::string::npos) << out;
    EXPECT_EQ(out.find("dc:format"), std::string::npos) << out;
  }
  // The same truncated text once more by pointer and length, since that entry has its own code
  // path with its own trace name.
  std::string text = cases[0];
  stereo::Status byTextWhy;
  XmpMeta byText = testsupport::xmpOrEmpty(text.c_str(), text.size(), &byTextWhy);
  EXPECT_FALSE(byTextWhy.isOk());
  EXPECT_TRUE(testsupport::says(byTextWhy, "XMPErr_BadXML"));
}

TEST_F(XmpMetaTest, DeeplyNestedPacketIsRefusedWithoutCrashing) {
  // Builds all opening tags first and then all closing ones, so the result is well-formed apart
  // from its depth. Reserving avoids repeated copying: a million levels of a 6-character and a
  // 7-character tag make 13 MB.
  auto nested = [](size_t depth, const std::string& open, const std::string& close) {
    std::string inner;
    inner.reserve(depth * (open.size() + close.size()));
    for (size_t i = 0; i < depth; ++i) inner += open;
    for (size_t i = 0; i < depth; ++i) inner += close;
    return packet(inner);
  };
  // Each hides closing markup where only a careless count would see it.
  const std::string hostile[] = {
      nested(1000000, "<dc:a>", "</dc:a>"),
      nested(200000, "<dc:a rdf:parseType=\"Resource\">", "</dc:a>"),
      nested(5000, "<dc:a><!-- </dc:a></dc:a> -->", "</dc:a>"),
      nested(5000, "<dc:a><![CDATA[</dc:a></dc:a>]]>", "</dc:a>"),
      nested(5000, "<dc:a dc:t=\"/>\" dc:u='/>'>", "</dc:a>"),
      nested(5000, "<dc:a><?pi </dc:a></dc:a> ?>", "</dc:a>"),
  };
  for (std::string text : hostile) {
    log.clear();
    stereo::Status metaWhy;
    XmpMeta meta = testsupport::xmpOrEmpty(viewOf(text), &metaWhy);
    EXPECT_FALSE(metaWhy.isOk());
    EXPECT_TRUE(testsupport::says(metaWhy, "XMPErr_BadXML (elements nested deeper than 512)"));
    EXPECT_TRUE(meta.setPropertyString(DC_NS, "format", "still usable").isOk());
    EXPECT_TRUE(meta.hasAnyProperty());
  }

  // Markup that only looks deep, and real nesting within the limit, parse as usual.
  std::string openers;
  for (int i = 0; i < 2000; ++i) openers += "<dc:a>";
  std::string shallow[] = {
      packet("<!-- " + openers + " --><dc:format>ok</dc:format>"),
      packet("<dc:format><![CDATA[" + openers + "]]></dc:format>"),
      nested(500, "<dc:a rdf:parseType=\"Resource\">", "</dc:a>"),
  };
  for (std::string& text : shallow) {
    stereo::Status metaWhy;
    XmpMeta meta = testsupport::xmpOrEmpty(viewOf(text), &metaWhy);
    EXPECT_TRUE(metaWhy.isOk()) << text.substr(0, 300);
  }
}

// Each of these made the toolkit's parse superlinear (seconds to minutes per read).
TEST_F(XmpMetaTest, PacketsPastTheLinearLimitsAreRefused) {
  using stereo::PacketScan;
  // Array items share one name and are exempt from the limit on named children, so a long bag
  // tests the node limit alone. MAX_NODES items are already too many, because the elements around
  // them count too.
  auto items = [](size_t n) {
    std::string bag;
    for (size_t i = 0; i < n; ++i) bag += "<rdf:li/>";
    return packet("<dc:subject><rdf:Bag>" + bag + "</rdf:Bag></dc:subject>");
  };
  // Numbers the names so that each attribute is distinct. Repeated ones would be refused as
  // malformed XML before the limit mattered.
  auto attributes = [](size_t n) {
    std::string list;
    for (size_t i = 0; i < n; ++i) list += "dc:a" + std::to_string(i) + "=\"\" ";
    return packet("", list);
  };
  // Distinct names here as well, since one name given twice in a node is refused for a different
  // reason. open and close can put an element around the children.
  auto children = [](size_t n, const std::string& open, const std::string& close) {
    std::string list;
    for (size_t i = 0; i < n; ++i) {
      list += "<dc:c" + std::to_string(i) + ">v</dc:c" + std::to_string(i) + ">";
    }
    return packet(open + list + close);
  };
  // 50000 attributes and 49000 children stay below the 65536 nodes, so it must be the limit per
  // element that stops them. The cases with one more than allowed pin the exact boundary, the last
  // of them inside a struct to show that the limit is not just for the top level.
  const struct {
    std::string text;
    const char* refusal;
  } refused[] = {
      {items(PacketScan::MAX_NODES), "more than 65536 elements and attributes"},
      {attributes(50000), "more than 512 attributes in one element"},
      {attributes(PacketScan::MAX_ATTRIBUTES_PER_ELEMENT + 1),
       "more than 512 attributes in one element"},
      {children(49000, "", ""), "more than 512 named child elements in one element"},
      {children(PacketScan::MAX_CHILDREN_PER_ELEMENT + 1, "<dc:s rdf:parseType='Resource'>",
                "</dc:s>"),
       "more than 512 named child elements in one element"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.refusal);
    std::string text = c.text;
    log.clear();
    stereo::Status metaWhy;
    XmpMeta meta = testsupport::xmpOrEmpty(viewOf(text), &metaWhy);
    EXPECT_FALSE(metaWhy.isOk());
    EXPECT_TRUE(testsupport::says(metaWhy, std::string("XMPErr_BadXML (") + c.refusal + ")"));
  }
  // At the limits, and array items past the per-element one, parse as usual.
  std::string fine[] = {
      items(PacketScan::MAX_NODES / 2),
      attributes(PacketScan::MAX_ATTRIBUTES_PER_ELEMENT - 4),  // rdf:about is one of them
      children(PacketScan::MAX_CHILDREN_PER_ELEMENT, "", ""),
  };
  for (std::string& text : fine) {
    stereo::Status metaWhy;
    XmpMeta meta = testsupport::xmpOrEmpty(viewOf(text), &metaWhy);
    EXPECT_TRUE(metaWhy.isOk());
    EXPECT_TRUE(meta.hasAnyProperty());
  }
  std::string value;
  // Reads the last item of the bag, index 32768 counted from one, to prove that the array arrived
  // complete and not just without an error.
  XmpMeta many = testsupport::xmpOf(viewOf(fine[0]));
  EXPECT_TRUE(
      testsupport::found(many.getArrayItem(DC_NS, "subject", PacketScan::MAX_NODES / 2), &value));
}

// Each text parses at the silent log level with nothing on stderr, and fails as refused says.
static void expectQuietParses(const std::vector<std::string>& texts, bool refused) {
  // The threshold is process-wide, so it is saved here and restored before the expectations run.
  // With our own log silent, anything captured on stderr must come from elsewhere, such as the
  // toolkit.
  const int threshold = parallaxor::platform::getLogThreshold();
  for (std::string text : texts) {
    SCOPED_TRACE(text.substr(0, 200));
    parallaxor::platform::setLogThreshold(ANDROID_LOG_SILENT);
    testing::internal::CaptureStderr();
    bool failed = false;
    {
      stereo::Status metaWhy;
      // The object lives in an inner block so that its destruction falls inside the capture too.
      // Output from there would count as noise as well.
      XmpMeta meta = testsupport::xmpOrEmpty(viewOf(text), &metaWhy);
      failed = !metaWhy.isOk();
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    parallaxor::platform::setLogThreshold(threshold);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(failed, refused);
  }
}

// Characters XML forbids (NUL, 0x01, ...) and markup that is not well-formed never reach the
// toolkit, which would print its own complaint on stderr (and took 5 s over 62,500 NULs).
TEST_F(XmpMetaTest, PacketsThatAreNotWellFormedXmlAreRefusedSilently) {
  // Forbidden characters, mismatched tags, a repeated attribute, an undefined entity, an unbound
  // prefix, a second root, a document type and a truncated packet. The long runs of NUL and 0x01
  // also guard the running time. The NULs get through because strings are built and passed by
  // length, not by terminator.
  const std::vector<std::string> refused = {
      packet("", "dc:a=\"" + std::string(60000, '\0') + "\""),
      packet("<dc:a>" + std::string(60000, '\x01') + "</dc:a>"),
      packet("<dc:a>\x1f</dc:a>"),
      packet("<dc:a>b</dc:b>"),
      packet("<dc:a x='1' x='2'>b</dc:a>"),
      packet("<dc:a>&undefined;</dc:a>"),
      packet("<u:a>b</u:a>"),  // an unbound prefix
      packet("<dc:a>b</dc:a>") + "<trailing/>",
      "<!DOCTYPE x:xmpmeta>" + packet("<dc:a>b</dc:a>"),
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF",
  };
  expectQuietParses(refused, true);
  for (const std::string& original : refused) {
    std::string text = original;
    log.clear();
    // A second pass, now with logging on and through XmpMeta::parse directly, to check the message
    // and reason that the quiet pass does not look at.
    const stereo::Result<XmpMeta> parsed = XmpMeta::parse(viewOf(text));
    ASSERT_FALSE(parsed.isOk());
    EXPECT_TRUE(testsupport::says(parsed.status(), "XMPErr_BadXML (")) << original.substr(0, 200);
    EXPECT_EQ(parsed.status().reason(), stereo::Reason::DamagedXmp);
  }
  // NUL padding after the packet, as some writers leave it, is not part of the XML.
  std::string padded = packet("<dc:format>a</dc:format>") + std::string(100, '\0');
  stereo::Status metaWhy;
  XmpMeta meta = testsupport::xmpOrEmpty(viewOf(padded), &metaWhy);
  EXPECT_TRUE(metaWhy.isOk());
}

// A name given twice in one node of the tree (two elements, or an attribute and an element, in
// one description, struct or qualified value, or in two top-level descriptions) is refused as
// damaged before the toolkit would print "Duplicate property or field node" and drop a value.
// Array items repeat, and one name may recur in different nodes or namespaces.
TEST_F(XmpMetaTest, NameGivenTwiceInOneNodeIsRefusedSilently) {
  const std::string rdf = "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"";
  // The two descriptions have the same rdf:about, so they describe one resource and dc:q is given
  // twice, once as an element and once as an attribute. Neither description is at fault by itself.
  const std::string twoDescriptions =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF " + rdf +
      "><rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:q>1</dc:q></rdf:Description><rdf:Description rdf:about=\"\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:q=\"2\"/></rdf:RDF></x:xmpmeta>";
  // Goes through the places where a node collects names: a description, a struct written with
  // parseType or with a nested description, an array item, a qualified value with rdf:value, and a
  // typed node.
  const std::vector<std::string> refused = {
      packet("<dc:q>1</dc:q><dc:q>2</dc:q>"),
      packet("<dc:q>2</dc:q>", "dc:q=\"1\""),
      twoDescriptions,
      packet("<dc:s rdf:parseType=\"Resource\"><dc:f>1</dc:f><dc:f>2</dc:f></dc:s>"),
      packet("<dc:s><rdf:Description dc:f=\"1\"><dc:f>2</dc:f></rdf:Description></dc:s>"),
      packet("<dc:s><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><dc:f>1</dc:f><dc:f>2</dc:f>"
             "</rdf:li></rdf:Seq></dc:s>"),
      packet("<dc:s rdf:parseType=\"Resource\"><rdf:value>v</rdf:value><dc:q>1</dc:q>"
             "<dc:q>2</dc:q></dc:s>"),
      packet("<dc:s rdf:parseType=\"Resource\"><rdf:value>v</rdf:value><rdf:value>w</rdf:value>"
             "</dc:s>"),
      packet("<dc:s><rdf:Seq><rdf:li><dc:T dc:f=\"1\"><dc:f>2</dc:f></dc:T></rdf:li></rdf:Seq>"
             "</dc:s>"),  // a typed node
  };
  // Counterparts that look alike but repeat nothing within a node: equal array items, the same
  // local name in two namespaces, the same field in two structs, and a dc:q that qualifies a value
  // next to a dc:q at the top level.
  const std::vector<std::string> fine = {
      packet("<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>a</rdf:li></rdf:Bag></dc:subject>"),
      packet("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">a</rdf:li>"
             "<rdf:li xml:lang=\"en\">b</rdf:li></rdf:Alt></dc:title>"),
      packet("<dc:q>1</dc:q><GDepth:q>2</GDepth:q>"),
      packet("<dc:s rdf:parseType=\"Resource\"><dc:f>1</dc:f></dc:s>"
             "<dc:t rdf:parseType=\"Resource\"><dc:f>2</dc:f><dc:s>3</dc:s></dc:t>"),
      packet("<dc:s><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><dc:f>1</dc:f></rdf:li>"
             "<rdf:li><rdf:Description dc:f=\"2\"/></rdf:li></rdf:Seq></dc:s>"),
      packet("<dc:s rdf:parseType=\"Resource\"><rdf:value>v</rdf:value><dc:q>1</dc:q></dc:s>"
             "<dc:q>2</dc:q>"),
      packet("<dc:s><rdf:Seq><rdf:li><dc:T dc:f=\"1\"><dc:g>2</dc:g></dc:T></rdf:li></rdf:Seq>"
             "</dc:s>"),
  };
  expectQuietParses(refused, true);
  expectQuietParses(fine, false);
  for (std::string text : refused) {
    const stereo::Result<XmpMeta> parsed = XmpMeta::parse(viewOf(text));
    ASSERT_FALSE(parsed.isOk()) << text;
    // Refusal alone would not prove much, since another check could have caused it. The message
    // shows that the rule on repeated names was the one that applied.
    EXPECT_TRUE(
        testsupport::says(parsed.status(), "XMPErr_BadXML (a property or field given twice"))
        << text;
  }
}

// Well-formed XML that is not RDF as the toolkit reads it: each would make the toolkit print its
// own complaint and fail; the check refuses them first, and leaves the ordinary forms alone.
TEST_F(XmpMetaTest, RdfTheToolkitRejectsIsRefusedSilently) {
  const std::string rdf = "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"";
  // Two descriptions whose properties have different names, dc:a and dc:b. What the case turns on
  // is thus only the identifying attribute passed in as first and second.
  auto descriptions = [&](const std::string& first, const std::string& second) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF " + rdf + "><rdf:Description " + first +
           " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:a=\"1\"/>"
           "<rdf:Description " +
           second +
           " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:b=\"2\"/></rdf:RDF></x:xmpmeta>";
  };
  // Among others: two descriptions that name different resources, rdf:li outside an array, another
  // element inside one, unsupported parseType values, an element without a namespace, and
  // attributes that do not fit the content. A property with field attributes may not contain even
  // blanks, whereas the accepted list has the same form holding just a comment.
  const std::vector<std::string> refused = {
      descriptions("rdf:about=\"a\"", "rdf:about=\"b\""),
      descriptions("rdf:about=\"a\"", "about=\"b\""),
      packet("<rdf:li>1</rdf:li>"),
      packet("<dc:s><rdf:Bag><dc:x>1</dc:x></rdf:Bag></dc:s>"),
      packet("<dc:s rdf:parseType=\"Literal\">t</dc:s>"),
      packet("<dc:s rdf:parseType=\"Collection\"><dc:t/></dc:s>"),
      packet("<dc:s><rdf:Bag><rdf:li rdf:parseType=\"Other\">t</rdf:li></rdf:Bag></dc:s>"),
      packet("<q>1</q>"),
      packet("<dc:s dc:f=\"1\">\n  </dc:s>"),
      packet("<dc:s dc:f=\"1\"><dc:f>2</dc:f></dc:s>"),
      packet("<dc:s rdf:resource=\"x\"><dc:t/></dc:s>"),
      packet("<dc:s rdf:about=\"z\">t</dc:s>"),
      packet("<dc:s><rdf:Bag><rdf:li dc:f=\"1\">t</rdf:li></rdf:Bag></dc:s>"),
      packet("<dc:s rdf:parseType=\"Resource\" rdf:about=\"z\"><dc:f>1</dc:f></dc:s>"),
      packet("", "rdf:ID=\"x\""),
  };
  // An empty rdf:about agrees with any other, in either order, and about without a prefix counts
  // like rdf:about. These forms are the near neighbours of the refused ones, so a check made
  // stricter by mistake fails here.
  const std::vector<std::string> fine = {
      descriptions("rdf:about=\"\"", "rdf:about=\"b\""),
      descriptions("rdf:about=\"b\"", "rdf:about=\"\""),
      descriptions("rdf:about=\"b\"", "about=\"b\""),
      packet("<dc:s rdf:parseType=\"Resource\"><dc:f>1</dc:f></dc:s>"),
      packet("<dc:s><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><dc:f>1</dc:f></rdf:li>"
             "</rdf:Seq></dc:s>"),
      packet("<dc:s dc:f=\"1\"><!-- a comment --></dc:s><dc:t rdf:resource=\"x\"/>"),
      packet("<dc:s xml:lang=\"en\" rdf:ID=\"i\">t</dc:s><dc:t rdf:datatype=\"x\">t</dc:t>"),
      packet("<dc:s rdf:parseType=\"Resource\" xml:lang=\"en\" rdf:ID=\"i\"><dc:f>1</dc:f>"
             "</dc:s>"),
  };
  expectQuietParses(refused, true);
  expectQuietParses(fine, false);
}

TEST_F(XmpMetaTest, Base64PropertyDecodesToExactlyItsBytesInAPoolBuffer) {
  // Base64 works in groups of three bytes, so sizes 1, 2 and 3 end in two, one and no padding
  // characters; 4 and 5 repeat that after a full group. 3000001 leaves one byte over again, at a
  // size where the value is cut out of the parse.
  for (size_t n : {1u, 2u, 3u, 4u, 5u, 999u, 3000001u}) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> bytes = randomBytes(n, static_cast<unsigned>(n));
    std::string text =
        packet("<GDepth:Data>" + stereo::Base64::encode(bytes.data(), n) + "</GDepth:Data>");
    XmpMeta meta = testsupport::xmpOf(viewOf(text));
    // Empties the pool after parsing, so that the single slab counted below can only come from the
    // decoding. Any buffer from the previous round is gone after this call.
    stereo::BufferManager::releaseAll();
    StereoBuffer out;
    ASSERT_TRUE(testsupport::found(meta.getPropertyBase64(GDEPTH_NS, "Data"), &out));
    ASSERT_EQ(out.size, n);
    EXPECT_EQ(std::memcmp(out.data, bytes.data(), n), 0);
    EXPECT_EQ(stereo::BufferManager::slabCount(), 1u);  // the pool holds it
  }

  XmpMeta meta = testsupport::xmpOf(stereo::StereoBuffer());
  log.clear();
  const stereo::Result<StereoBuffer> missing = meta.getPropertyBase64(GDEPTH_NS, "Data");
  ASSERT_FALSE(missing.isOk());
  EXPECT_EQ(missing.status().reason(), stereo::Reason::NotFound);  // absence, no fault
  // A missing value is an ordinary answer, logged at debug level and not as a warning. Photos
  // without a depth map would otherwise fill the log.
  EXPECT_TRUE(log.containsWithPrio(
      ANDROID_LOG_DEBUG,
      "<getPropertyBase64> not in the packet: nameSpace = " + GDEPTH_NS + ", propName = Data"));
  EXPECT_EQ(log.messagesFrom(ANDROID_LOG_WARN), std::vector<std::string>());
}

TEST_F(XmpMetaTest, Base64FromOtherWritersMayBreakLinesButGarbageIsRejected) {
  const std::vector<uint8_t> bytes = randomBytes(1000, 3);
  const std::string flat = stereo::Base64::encode(bytes.data(), bytes.size());
  EXPECT_EQ(flat.find_first_of("\r\n "), std::string::npos);
  // Line feed, carriage return with line feed, and blank with tab. 1000 bytes give 1336
  // characters, so lines of 60 make 23 lines, the last one short and also followed by a break.
  for (const std::string& lineBreak :
       {std::string("\n"), std::string("\r\n"), std::string(" \t")}) {
    std::string broken;
    for (size_t i = 0; i < flat.size(); i += 60) broken += flat.substr(i, 60) + lineBreak;
    std::string text = packet("<GDepth:Data>\n" + broken + "</GDepth:Data>");
    XmpMeta meta = testsupport::xmpOf(viewOf(text));
    StereoBuffer out;
    ASSERT_TRUE(testsupport::found(meta.getPropertyBase64(GDEPTH_NS, "Data"), &out));
    ASSERT_EQ(out.size, bytes.size());
    EXPECT_EQ(std::memcmp(out.data, bytes.data(), bytes.size()), 0);
  }

  // A foreign character in the middle, a group without its padding, data after the padding, and
  // plain text. All four must fail as a whole; a decoder that skipped what it does not know would
  // return wrong bytes for the first.
  for (const std::string& garbage : {flat.substr(0, 40) + "*" + flat.substr(40), std::string("QQ"),
                                     std::string("QQ==QQ=="), std::string("not base64!")}) {
    SCOPED_TRACE(garbage.substr(0, 50));
    std::string text = packet("<GDepth:Data>" + garbage + "</GDepth:Data>");
    XmpMeta meta = testsupport::xmpOf(viewOf(text));
    const stereo::Result<StereoBuffer> refused = meta.getPropertyBase64(GDEPTH_NS, "Data");
    ASSERT_FALSE(refused.isOk());
    // The property exists but can not be used, so the reason is DamagedXmp and not NotFound.
    EXPECT_EQ(refused.status().reason(), stereo::Reason::DamagedXmp);
    EXPECT_EQ(refused.status().detail(),
              "<getPropertyBase64> XMPErr_BadValue (invalid base64 text), nameSpace = " +
                  GDEPTH_NS + ", propName = Data");
  }
}

TEST_F(XmpMetaTest, LargeBufferSurvivesSerialisationIntoASecondObject) {
  // 6 MiB are 6291456 bytes and become exactly 8388608 base64 characters. The serialised text must
  // be longer still, since the markup comes on top.
  std::vector<uint8_t> bytes = randomBytes(6 * 1024 * 1024, 11);
  StereoBuffer value{bytes.data(), static_cast<uint32_t>(bytes.size())};
  // Declared outside the block so that the writer is gone before the reader starts. The reader can
  // then depend on nothing but the text.
  std::string text;
  {
    XmpMeta writer = testsupport::xmpOf(stereo::StereoBuffer());
    EXPECT_TRUE(writer.setPropertyBase64(GDEPTH_NS, "Data", value).isOk());
    StereoBuffer same;
    ASSERT_TRUE(testsupport::found(writer.getPropertyBase64(GDEPTH_NS, "Data"), &same));
    ASSERT_EQ(same.size, bytes.size());
    EXPECT_EQ(std::memcmp(same.data, bytes.data(), bytes.size()), 0);
    text = testsupport::textOf(writer);
  }
  ASSERT_GT(text.size(), bytes.size() * 4 / 3);
  stereo::Status readerWhy;
  XmpMeta reader = testsupport::xmpOrEmpty(text.c_str(), text.size(), &readerWhy);
  ASSERT_TRUE(readerWhy.isOk());
  StereoBuffer out;
  ASSERT_TRUE(testsupport::found(reader.getPropertyBase64(GDEPTH_NS, "Data"), &out));
  ASSERT_EQ(out.size, bytes.size());
  // The bytes must be equal but lie elsewhere: the getter returns a decoded copy and not a view of
  // the buffer that was set.
  EXPECT_NE(out.data, bytes.data());
  EXPECT_EQ(std::memcmp(out.data, bytes.data(), bytes.size()), 0);
}

namespace {

// Puts a break behind each piece of width characters, the last short one included. width must be
// greater than zero, or the loop would not advance.
std::string inLines(const std::string& flat, size_t width, const std::string& lineBreak) {
  std::string broken;
  for (size_t i = 0; i < flat.size(); i += width) broken += flat.substr(i, width) + lineBreak;
  return broken;
}

// The toolkit's own reading of the whole text: what every cut read must equal.
std::vector<XmpMeta::Property> uncutProperties(const std::string& text) {
  // Calls the toolkit's C interface directly, bypassing the scan and the cutting. A text that does
  // not parse gives an empty list. The toolkit is not initialised here; both callers have already
  // built an XmpMeta when they get here.
  std::vector<XmpMeta::Property> found;
  XmpPtr meta = xmp_new_empty();
  if (xmp_parse(meta, text.data(), text.size())) {
    XmpIteratorPtr it = xmp_iterator_new(meta, "", "", XMP_ITER_PROPERTIES);
    stereo::XmpString schema, path, value;
    uint32_t options = 0;
    while (xmp_iterator_next(it, schema.get(), path.get(), value.get(), &options)) {
      // The iterator also reports one node per schema, with an empty path. These are no properties
      // and are left out.
      if (path.size() > 0) found.push_back({schema.str(), path.str(), value.str(), options});
    }
    xmp_iterator_free(it);
  }
  xmp_free(meta);
  return found;
}

// Compares position by position, so a different order counts as a difference, as do other option
// bits on an otherwise equal value.
bool sameProperties(const std::vector<XmpMeta::Property>& a,
                    const std::vector<XmpMeta::Property>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].schema != b[i].schema || a[i].path != b[i].path || a[i].value != b[i].value ||
        a[i].options != b[i].options) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Large base64 values are read, and written back, from outside the toolkit's parse; what the
// packet says is the same as the toolkit reads from the whole text, in every form a value takes.
TEST_F(XmpMetaTest, LargeBase64ValuesReadTheSameCutOrWhole) {
  // 40000 bytes become 53336 characters, long enough for the scan to cut the value where its form
  // allows it.
  const std::vector<uint8_t> bytes = randomBytes(40000, 5);
  const std::string flat = stereo::Base64::encode(bytes.data(), bytes.size());
  const std::string wrapped = inLines(flat, 60, "\n");
  // decodes says whether Data is a single valid base64 value. It is false for the array, where
  // Data itself has no text, and for the entity, which adds an A and makes 53337 characters, no
  // longer a multiple of four.
  const struct {
    const char* form;
    std::string text;
    bool decodes;
    size_t cuts;  // values kept out of the toolkit's parse
  } cases[] = {
      {"attribute", packet("", "GDepth:Data=\"" + flat + "\""), true, 1},
      {"attribute in lines", packet("", "GDepth:Data='" + inLines(flat, 76, "\r\n") + "'"), true,
       1},
      {"element", packet("<GDepth:Data>" + flat + "</GDepth:Data>"), true, 1},
      {"element in lines", packet("<GDepth:Data>\n" + wrapped + "</GDepth:Data>"), true, 1},
      {"array item",
       packet("<GDepth:Data><rdf:Seq><rdf:li>" + flat + "</rdf:li></rdf:Seq></GDepth:Data>"), false,
       1},
      // Unexpected forms go through the toolkit whole.
      {"entity",
       packet("<GDepth:Data>" + flat.substr(0, 30000) + "&#x41;" + flat.substr(30000) +
              "</GDepth:Data>"),
       false, 0},
      {"CDATA", packet("<GDepth:Data><![CDATA[" + flat + "]]></GDepth:Data>"), true, 0},
      {"comment", packet("<GDepth:Data>" + flat + "<!-- x --></GDepth:Data>"), true, 0},
      {"rdf:resource", packet("<GDepth:Data rdf:resource=\"" + flat + "\"/>"), true, 0},
      {"xml:lang", packet("<GDepth:Data xml:lang=\"" + flat + "\">" + flat + "</GDepth:Data>"),
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    std::string text = c.text;
    // Checks the scan separately, because the result for the reader is meant to be the same either
    // way. Without this, a scan that never cut anything would pass.
    EXPECT_EQ(stereo::PacketScan(text.data(), text.size(), true).cuts().size(), c.cuts);
    stereo::Status metaWhy;
    XmpMeta meta = testsupport::xmpOrEmpty(viewOf(text), &metaWhy);
    const std::vector<XmpMeta::Property> whole = uncutProperties(text);
    // A form that the toolkit refuses must be refused here too, and the other way round. The test
    // does not say which forms these are, only that both sides agree.
    EXPECT_EQ(!metaWhy.isOk(), whole.empty());
    EXPECT_TRUE(sameProperties(meta.properties(), whole));
    for (const XmpMeta::Leaf& leaf : meta.leafProperties()) {
      // The text parallaxorCut belongs to the cutting and must not be seen by a caller in place of
      // a value.
      EXPECT_EQ(leaf.value.find("parallaxorCut"), std::string::npos) << leaf.path;
    }
    if (c.decodes) {
      StereoBuffer out;
      ASSERT_TRUE(testsupport::found(meta.getPropertyBase64(GDEPTH_NS, "Data"), &out));
      ASSERT_EQ(out.size, bytes.size());
      EXPECT_EQ(std::memcmp(out.data, bytes.data(), bytes.size()), 0);
    }
    // Written back, every base64 value is one plain line, and reads as before.
    const std::string out = serialized(meta);
    // A line break inside an attribute value is serialised as an entity. None may be left once the
    // base64 has been joined into one line.
    EXPECT_EQ(out.find("&#xA;"), std::string::npos);
    EXPECT_EQ(out.find("&#xD;"), std::string::npos);
    if (c.decodes) {
      EXPECT_NE(out.find(flat), std::string::npos);
    }
    stereo::Status againWhy;
    XmpMeta again = testsupport::xmpOrEmpty(out.data(), out.size(), &againWhy);
    ASSERT_TRUE(againWhy.isOk()) << out.substr(0, 300);
    // Compares only the number of properties, since a value that came in lines now reads as one
    // line and differs in its text.
    EXPECT_EQ(again.properties().size(), meta.properties().size());
  }
}

TEST_F(XmpMetaTest, CutValuesFollowTheSettersAndOutliveTheText) {
  const std::vector<uint8_t> bytes = randomBytes(30000, 6);
  const std::string flat = stereo::Base64::encode(bytes.data(), bytes.size());
  std::unique_ptr<XmpMeta> meta;
  {
    // One cut value in element text and one in an attribute, so both kinds are covered when one is
    // replaced and the other deleted.
    std::string text =
        packet("<GDepth:Data>" + flat + "</GDepth:Data>", "GDepth:Confidence=\"" + flat + "\"");
    meta.reset(new XmpMeta(testsupport::xmpOf(text.c_str(), text.size())));
    // Overwrites the source while the object is alive. If the cut values still pointed into this
    // string, the reads below would return x characters.
    std::fill(text.begin(), text.end(), 'x');  // the copy is the object's own
  }
  StereoBuffer out;
  ASSERT_TRUE(testsupport::found(meta->getPropertyBase64(GDEPTH_NS, "Confidence"), &out));
  ASSERT_EQ(out.size, bytes.size());
  EXPECT_EQ(std::memcmp(out.data, bytes.data(), bytes.size()), 0);
  std::string value;
  // The string getter must also return the full 40000 characters, not only the getter that
  // decodes.
  ASSERT_TRUE(testsupport::found(meta->getPropertyString(GDEPTH_NS, "Data"), &value));
  EXPECT_EQ(value, flat);

  uint8_t raw[3] = {1, 2, 3};
  StereoBuffer replacement{raw, sizeof(raw)};
  // The bytes 1, 2, 3 encode to AQID. Once a cut value is replaced or deleted, serialising must
  // not put the old text back in its place.
  EXPECT_TRUE(meta->setPropertyBase64(GDEPTH_NS, "Data", replacement).isOk());
  EXPECT_TRUE(meta->deleteProperty(GDEPTH_NS, "Confidence").isOk());
  const std::string text = serialized(*meta);
  EXPECT_EQ(text.find(flat), std::string::npos) << "a replaced value came back";
  EXPECT_NE(text.find("AQID"), std::string::npos);
  EXPECT_EQ(text.find("parallaxorCut"), std::string::npos);
}

// A large value of base64 characters that is not base64 in lines is cut out of the parse all
// the same, and goes back out exactly as the toolkit would have written it.
TEST_F(XmpMetaTest, CutTextThatIsNotBase64InLinesIsWrittenBackUnchanged) {
  // Groups of four valid characters, each followed by a blank, repeated until the text is long
  // enough to be cut. It passes for base64 by its characters but is not broken into lines as
  // base64 is.
  std::string words;
  while (words.size() < stereo::PacketScan::MIN_CUT_SIZE) words += "QUJD ";
  // Lines of base64 with padding in the middle: the right shape, but no base64.
  const std::vector<uint8_t> bytes = randomBytes(18000, 9);
  std::string padded = stereo::Base64::encode(bytes.data(), bytes.size());
  // 18000 bytes give 24000 characters without padding. One equals sign at position 100 keeps the
  // alphabet right but makes the text undecodable, so it must not be joined or changed on output.
  padded[100] = '=';
  for (std::string text :
       {packet("<dc:a>" + inLines(padded, 60, "\n") + "</dc:a>"),
        packet("", "dc:b=\"" + words + "\""), packet("<dc:c>\r\n" + words + "\r\n</dc:c>")}) {
    // Makes sure that the text really takes the path under test. If a change to the scan stopped
    // cutting it, the rest would pass without proving anything.
    ASSERT_EQ(stereo::PacketScan(text.data(), text.size(), true).cuts().size(), 1u);
    XmpMeta meta = testsupport::xmpOf(viewOf(text));
    const std::vector<XmpMeta::Property> before = meta.properties();
    ASSERT_TRUE(sameProperties(before, uncutProperties(text)));
    const std::string out = serialized(meta);
    XmpMeta again = testsupport::xmpOf(out.data(), out.size());
    // Parses the output again and compares with the first reading, values and line breaks
    // included.
    EXPECT_TRUE(sameProperties(again.properties(), before)) << out.substr(0, 400);
  }
}

// ExifTool breaks base64 into lines of 60 in element text; the toolkit used to write those
// line breaks back as "&#xA;" entities, which some readers keep as characters. Small values
// never cut out of the toolkit's parse go out plain too; text that only looks like base64 stays.
TEST_F(XmpMetaTest, Base64InLinesIsSerialisedAsOnePlainLine) {
  const std::vector<uint8_t> bytes = randomBytes(900, 8);
  const std::string flat = stereo::Base64::encode(bytes.data(), bytes.size());
  // The attribute has its line breaks as entities, because an XML parser turns a literal line
  // break in an attribute value into a blank. The element text can hold them as they are.
  std::string text = packet("<GDepth:Data>" + inLines(flat, 60, "\n") +
                                "</GDepth:Data><dc:description>Two\nlines</dc:description>"
                                "<dc:format>abcdefgh\nijklmnop</dc:format>",
                            "GDepth:Confidence=\"" + inLines(flat, 76, "&#xA;") + "\"");
  stereo::Status metaWhy;
  XmpMeta meta = testsupport::xmpOrEmpty(viewOf(text), &metaWhy);
  ASSERT_TRUE(metaWhy.isOk());
  const std::string out = serialized(meta);
  EXPECT_NE(out.find("GDepth:Data=\"" + flat + "\""), std::string::npos) << out;
  EXPECT_NE(out.find("GDepth:Confidence=\"" + flat + "\""), std::string::npos) << out;
  EXPECT_NE(out.find("Two&#xA;lines"), std::string::npos) << out;
  // Two lines of eight letters would decode as base64, 16 characters in all. They must stay as
  // they are, because joining lines on such thin evidence would damage ordinary text.
  EXPECT_NE(out.find("abcdefgh&#xA;ijklmnop"), std::string::npos) << out;
}

// A buffer without data is refused with BadValue and leaves no property behind. An empty Data
// value would otherwise look like a stored depth map.
TEST_F(XmpMetaTest, EmptyBufferIsNotWrittenAsBase64) {
  XmpMeta meta = testsupport::xmpOf(stereo::StereoBuffer());
  StereoBuffer empty;
  const stereo::Status refused = meta.setPropertyBase64(GDEPTH_NS, "Data", empty);
  EXPECT_EQ(refused.reason(), stereo::Reason::BadValue);
  EXPECT_TRUE(testsupport::says(refused, "<setPropertyBase64> buffer is empty"));
  EXPECT_FALSE(meta.hasAnyProperty());
}

TEST_F(XmpMetaTest, ArrayItemsCountFromOneAndAbsentArraysAreNotCreated) {
  std::string text = packet(
      "<dc:subject><rdf:Bag><rdf:li>one</rdf:li><rdf:li>two</rdf:li>"
      "</rdf:Bag></dc:subject>");
  XmpMeta meta = testsupport::xmpOf(viewOf(text));
  std::string value;
  EXPECT_TRUE(testsupport::found(meta.getArrayItem(DC_NS, "subject", 1), &value));
  EXPECT_EQ(value, "one");
  // Replaces an item that exists; the list is not extended.
  EXPECT_TRUE(meta.setArrayItem(DC_NS, "subject", 2, "deux").isOk());
  EXPECT_TRUE(testsupport::found(meta.getArrayItem(DC_NS, "subject", 2), &value));
  EXPECT_EQ(value, "deux");

  // Items count from one, so index 0 is a wrong request and gets an error, whereas an index past
  // the end is a plain NotFound.
  const stereo::Result<std::string> zero = meta.getArrayItem(DC_NS, "subject", 0);
  ASSERT_FALSE(zero.isOk());
  EXPECT_TRUE(testsupport::says(zero.status(), "<getArrayItem> XMPErr_"));
  EXPECT_NE(zero.status().reason(), stereo::Reason::NotFound);
  // Past the end: a plain miss.
  EXPECT_EQ(meta.getArrayItem(DC_NS, "subject", 3).status().reason(), stereo::Reason::NotFound);

  // The packet has no creator array, and setting an item does not make one. The message names
  // array, index and value, and the output must show no trace of the attempt.
  const stereo::Status refused = meta.setArrayItem(DC_NS, "creator", 1, "me");
  EXPECT_FALSE(refused.isOk());
  EXPECT_TRUE(testsupport::says(refused, "<setArrayItem> XMPErr_"));
  EXPECT_TRUE(testsupport::says(refused, "arrayName = creator, index = 1, itemValue = me"));
  EXPECT_EQ(serialized(meta).find("creator"), std::string::npos);
}

// The toolkit keeps one prefix for each URI across the whole process, so the prefix asked for is
// only a wish. Callers have to use the returned one when they build a path.
TEST_F(XmpMetaTest, RegisteringAUriUnderAnotherPrefixGivesThePrefixInUse) {
  XmpMeta meta = testsupport::xmpOf(stereo::StereoBuffer());
  const std::string uri = "http://ns.example.org/registration/test/";
  for (int again = 0; again < 2; ++again) {  // again: harmless
    stereo::Result<std::string> prefix = meta.registerNamespace(uri, "RegTest");
    ASSERT_TRUE(prefix.isOk()) << prefix.status().message();
    // The returned prefix has no colon, though the toolkit itself reports prefixes with one, as
    // the log line below shows.
    EXPECT_EQ(*prefix, "RegTest");
  }

  log.clear();
  // GDEPTH_NS is already known as GDepth. The call succeeds with that name and must not be logged
  // as an exception from the toolkit.
  stereo::Result<std::string> inUse = meta.registerNamespace(GDEPTH_NS, "OtherDepth");
  ASSERT_TRUE(inUse.isOk()) << inUse.status().message();
  EXPECT_EQ(*inUse, "GDepth");
  EXPECT_TRUE(log.contains("registered prefix = GDepth:"));
  EXPECT_FALSE(log.containsSubstring("Caught XMP_Error"));

  // The properties still land under the prefix in use.
  EXPECT_TRUE(meta.setPropertyString(GDEPTH_NS, "Near", "1.5").isOk());
  EXPECT_NE(serialized(meta).find("GDepth:Near=\"1.5\""), std::string::npos);

  const stereo::Result<std::string> refused = meta.registerNamespace("", "Empty");
  ASSERT_FALSE(refused.isOk());
  EXPECT_NE(refused.status().detail().find("<registerNamespace> XMPErr_"), std::string::npos)
      << refused.status().detail();
}

// Other writers' packets keep their xpacket wrapper and padding through a rewrite (ExifTool's
// validator warns about a packet without one); ours, parsed from nothing, stay bare.
TEST_F(XmpMetaTest, SerialisedTextKeepsTheWrapperThePacketCameWith) {
  // A byte order mark in begin, 700 blanks of padding and a trailer that allows editing in place.
  // The concatenation is by string objects, so the three bytes of the mark arrive unchanged.
  const std::string wrapped = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>" +
                              packet("<dc:format>image/jpeg</dc:format>") + std::string(700, ' ') +
                              "<?xpacket end=\"w\"?>";
  std::string bare = packet("<dc:format>image/jpeg</dc:format>");
  for (std::string text : {wrapped, bare, std::string()}) {
    stereo::Status metaWhy;
    XmpMeta meta = testsupport::xmpOrEmpty(viewOf(text), &metaWhy);
    ASSERT_TRUE(metaWhy.isOk());
    // A real change, so the text has to be serialised again and can not just be the input handed
    // back.
    EXPECT_TRUE(meta.setPropertyString(REFOCUS_NS, "JpsWidth", "2560").isOk());
    const std::string out = serialized(meta);
    if (text == wrapped) {
      EXPECT_EQ(out.rfind("<?xpacket begin=", 0), 0u) << out;
      // As much padding as the packet came with.
      const size_t root = out.find("</x:xmpmeta>");
      const size_t trailer = out.find("<?xpacket end=\"w\"?>");
      ASSERT_TRUE(root != std::string::npos && trailer != std::string::npos) << out;
      // Measures from the end of the closing root tag to the trailer. A few characters more than
      // 700 are allowed, since the serialiser may add line breaks of its own.
      const size_t padding = trailer - root - std::strlen("</x:xmpmeta>");
      EXPECT_GE(padding, 700u);
      EXPECT_LT(padding, 720u);
      stereo::Status againWhy;
      XmpMeta again = testsupport::xmpOrEmpty(out.data(), out.size(), &againWhy);
      EXPECT_TRUE(againWhy.isOk());
      continue;
    }
    // Holds for the bare packet and for the object made from empty text: neither came with a
    // wrapper, so neither gets one.
    EXPECT_EQ(out.find("<?xpacket"), std::string::npos) << out;
    EXPECT_EQ(out.rfind("<x:xmpmeta", 0), 0u) << out;
    std::string trimmed = out;
    if (!trimmed.empty() && trimmed.back() == '\n')
      trimmed.pop_back();  // the toolkit's last newline
    const std::string close = "</x:xmpmeta>";
    ASSERT_GE(trimmed.size(), close.size());
    EXPECT_EQ(trimmed.substr(trimmed.size() - close.size()), close) << out;
  }
  stereo::Status metaWhy;
  XmpMeta meta = testsupport::xmpOrEmpty(viewOf(bare), &metaWhy);
  EXPECT_TRUE(meta.setPropertyString(REFOCUS_NS, "JpsWidth", "2560").isOk());
  const std::string out = serialized(meta);
  // Compact form: simple properties are attributes.
  EXPECT_NE(out.find("dc:format=\"image/jpeg\""), std::string::npos) << out;
  EXPECT_NE(out.find("QavRefocus:JpsWidth=\"2560\""), std::string::npos) << out;
  // The toolkit pads by about 2 KB unless told not to. A size under 1024 shows that no padding was
  // added to a packet that had none.
  EXPECT_LT(out.size(), 1024u);
}

TEST_F(XmpMetaTest, StructFieldWrittenParsesBackThroughTheToolkit) {
  std::string text;
  {
    XmpMeta writer = testsupport::xmpOf(stereo::StereoBuffer());
    // FD serves both as the namespace URI of the fields and as their prefix, so the output
    // declares it as xmlns:FD="FD". Both fields go into the same struct, which the first call
    // creates.
    EXPECT_TRUE(writer.setStructField(REFOCUS_NS, "FDInfo0", "FD", "FaceLeft", "120").isOk());
    EXPECT_TRUE(writer.setStructField(REFOCUS_NS, "FDInfo0", "FD", "FaceTop", "-3").isOk());
    EXPECT_TRUE(writer.setStructField(REFOCUS_NS, "FocusInfo", "FOC", "FocusType", "2").isOk());
    text = testsupport::textOf(writer);
  }
  EXPECT_NE(text.find("FD:FaceLeft=\"120\""), std::string::npos) << text;
  EXPECT_NE(text.find("xmlns:FD=\"FD\""), std::string::npos) << text;

  XmpMeta reader = testsupport::xmpOf(text.c_str(), text.size());
  std::string value;
  EXPECT_TRUE(
      testsupport::found(reader.getStructField(REFOCUS_NS, "FDInfo0", "FD", "FaceLeft"), &value));
  EXPECT_EQ(value, "120");
  EXPECT_TRUE(
      testsupport::found(reader.getStructField(REFOCUS_NS, "FDInfo0", "FD", "FaceTop"), &value));
  EXPECT_EQ(value, "-3");
  // A field can also be reached as an ordinary property by its full path. Both ways must lead to
  // the same value.
  EXPECT_TRUE(
      testsupport::found(reader.getPropertyString(REFOCUS_NS, "FDInfo0/FD:FaceLeft"), &value));
  EXPECT_EQ(value, "120");
  EXPECT_TRUE(testsupport::found(reader.getStructField(REFOCUS_NS, "FocusInfo", "FOC", "FocusType"),
                                 &value));
  EXPECT_EQ(value, "2");
  value = "kept";
  // A struct that is not there is a miss like any other and leaves value alone.
  EXPECT_FALSE(
      testsupport::found(reader.getStructField(REFOCUS_NS, "FDInfo1", "FD", "FaceLeft"), &value));
  EXPECT_EQ(value, "kept");

  // The field's namespace is checked as well as the struct's. An unknown one is an error with the
  // toolkit's code and not an absent field.
  const stereo::Result<std::string> unregistered =
      reader.getStructField(REFOCUS_NS, "FDInfo0", "urn:unregistered", "FaceLeft");
  ASSERT_FALSE(unregistered.isOk());
  EXPECT_TRUE(testsupport::says(unregistered.status(), "<getStructField> XMPErr_BadSchema (-101)"));
  // A slash separates steps in an XMP path, so it can not be part of a field name. A fresh object
  // shows that the failed call does not leave an empty FDInfo0 behind.
  XmpMeta other = testsupport::xmpOf(stereo::StereoBuffer());
  const stereo::Status badPath =
      other.setStructField(REFOCUS_NS, "FDInfo0", "FD", "Face/Left", "1");
  EXPECT_TRUE(testsupport::says(badPath, "<setStructField> XMPErr_BadXPath (-102)"));
  EXPECT_FALSE(other.hasAnyProperty());
}

// Only nodes with a value are listed: the struct FDInfo0 appears through its field and has no
// entry of its own. The order here is the one in which the properties were set.
TEST_F(XmpMetaTest, LeafPropertiesNameEveryValueByItsPathInOrder) {
  XmpMeta meta = testsupport::xmpOf(stereo::StereoBuffer());
  EXPECT_TRUE(meta.leafProperties().empty());
  EXPECT_TRUE(meta.setPropertyString(REFOCUS_NS, "JpsWidth", "1280").isOk());
  EXPECT_TRUE(meta.setStructField(REFOCUS_NS, "FDInfo0", "FD", "FaceLeft", "120").isOk());
  EXPECT_TRUE(meta.setPropertyString(XMPNOTE_NS, "HasExtendedXMP", "ABC").isOk());
  std::vector<std::pair<std::string, std::string>> leaves;
  for (const XmpMeta::Leaf& leaf : meta.leafProperties())
    leaves.emplace_back(leaf.path, leaf.value);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"QavRefocus:JpsWidth", "1280"},
      {"QavRefocus:FDInfo0/FD:FaceLeft", "120"},
      {"xmpNote:HasExtendedXMP", "ABC"}};
  EXPECT_EQ(leaves, expected);
}

// Covers the one-shot static read, which parses a buffer just to fetch one property, and then
// deletion on a full object.
TEST_F(XmpMetaTest, DeletePropertyAndReadOneProperty) {
  std::string text = packet("<dc:format>image/jpeg</dc:format>",
                            "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
                            "xmpNote:HasExtendedXMP=\"0123456789ABCDEF0123456789ABCDEF\"");
  std::string guid;
  EXPECT_TRUE(
      testsupport::found(XmpMeta::readProperty(viewOf(text), XMPNOTE_NS, "HasExtendedXMP"), &guid));
  EXPECT_EQ(guid, "0123456789ABCDEF0123456789ABCDEF");

  // Half of the text is no longer well-formed. The static read then reports nothing found, as it
  // does for an empty buffer, and guid keeps its old content.
  std::string broken = text.substr(0, text.size() / 2);
  guid = "kept";
  EXPECT_FALSE(testsupport::found(
      XmpMeta::readProperty(viewOf(broken), XMPNOTE_NS, "HasExtendedXMP"), &guid));
  EXPECT_FALSE(testsupport::found(
      XmpMeta::readProperty(stereo::StereoBuffer(), XMPNOTE_NS, "HasExtendedXMP"), &guid));
  EXPECT_EQ(guid, "kept");

  log.clear();
  XmpMeta meta = testsupport::xmpOf(viewOf(text));
  EXPECT_TRUE(meta.hasAnyProperty());
  EXPECT_TRUE(meta.deleteProperty(XMPNOTE_NS, "HasExtendedXMP").isOk());
  EXPECT_TRUE(meta.deleteProperty(XMPNOTE_NS, "HasExtendedXMP").isOk());  // missing: no error
  // The format is still there at this point. Once it is deleted too, the object must count as
  // empty, with no bare schema node taken for a property.
  EXPECT_TRUE(meta.hasAnyProperty());
  EXPECT_TRUE(meta.deleteProperty(DC_NS, "format").isOk());
  EXPECT_FALSE(meta.hasAnyProperty());
  EXPECT_FALSE(log.containsSubstring("Caught XMP_Error"));
}

TEST_F(XmpMetaTest, MainOperationsOpenTheirTraceSections) {
  std::vector<std::string> opened;
  std::mutex m;
  // The recorder holds references to the local list and mutex, so it must be removed before they
  // go out of scope. Only the start of a section is noted, which gives the order of opening.
  parallaxor::platform::setTraceRecorder([&](uint64_t, const std::string& name, bool begin) {
    std::lock_guard<std::mutex> lock(m);
    if (begin) opened.push_back(name);
  });
  std::string text = packet("<dc:format>x</dc:format>");
  {
    XmpMeta meta = testsupport::xmpOf(viewOf(text));
    XmpMeta byText = testsupport::xmpOf(text.c_str(), text.size());
    uint8_t bytes[3] = {1, 2, 3};
    StereoBuffer value{bytes, 3};
    EXPECT_TRUE(meta.setPropertyBase64(GDEPTH_NS, "Data", value).isOk());
    testsupport::found(meta.getPropertyBase64(GDEPTH_NS, "Data"), &value);
    serialized(meta);
  }
  parallaxor::platform::setTraceRecorder(nullptr);
  // The two ways of constructing have separate names, 1 for a buffer and 2 for a pointer with a
  // length. Comparing the whole list also catches a section opened twice or by an operation that
  // should have none.
  const std::vector<std::string> expected = {"XmpMeta-ParseFromBuffer1", "XmpMeta-ParseFromBuffer2",
                                             "XmpMeta-setPropertyBase64",
                                             "XmpMeta-getPropertyBase64", "XmpMeta-serialize"};
  EXPECT_EQ(opened, expected);
}

// A photo from another writer lacks our schemas; reading every property the parsers ask for
// must be a quiet miss, with nothing from the toolkit on the process's standard error.
TEST_F(XmpMetaTest, ReadingAForeignPhotoPrintsNothing) {
  std::string text =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "dc:format=\"image/jpeg\"/></rdf:RDF></x:xmpmeta>";
  const int threshold = parallaxor::platform::getLogThreshold();
  parallaxor::platform::setLogThreshold(ANDROID_LOG_SILENT);
  testing::internal::CaptureStderr();
  int found = 0;
  {
    XmpMeta meta = testsupport::xmpOf(viewOf(text));
    XmpMeta emptyMeta = testsupport::xmpOf(stereo::StereoBuffer());
    // The same questions go to a foreign packet and to an object made from nothing, since the two
    // are built in different ways.
    for (XmpMeta* m : {&meta, &emptyMeta}) {
      std::string value;
      StereoBuffer buffer;
      // Takes the namespaces from the toolkit wrapper's own list, so one that is added later is
      // covered without a change here.
      for (const auto& ns : stereo::XmpToolkit::knownNamespaces()) {
        found += testsupport::found(m->getPropertyString(ns.uri, "Data"), &value);
        found += testsupport::found(m->getPropertyBase64(ns.uri, "Data"), &buffer);
      }
      found +=
          testsupport::found(m->getStructField(REFOCUS_NS, "FDInfo0", "FD", "FaceLeft"), &value);
      found += testsupport::found(m->getStructField(REFOCUS_NS, "FocusInfo", "FOC", "FocusType"),
                                  &value);
    }
  }
  const std::string printed = testing::internal::GetCapturedStderr();
  parallaxor::platform::setLogThreshold(threshold);
  // Each lookup adds 1 if it finds something. Zero makes sure that the silence comes from real
  // misses and not from calls that were not made as intended.
  EXPECT_EQ(found, 0);
  EXPECT_EQ(printed, "");
}

// Another reader of the same file: ExifTool on a JPEG whose APP1 carries our packet.
TEST_F(XmpMetaTest, ExifToolReadsStructFieldsAndBase64OfOurPacket) {
  // The shell returns a status other than 0 if the program is not installed. The test then counts
  // as skipped, not as failed.
  if (std::system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no exiftool";
  std::vector<uint8_t> depth = randomBytes(300, 5);
  std::string text;
  {
    XmpMeta writer = testsupport::xmpOf(stereo::StereoBuffer());
    EXPECT_TRUE(writer.setStructField(REFOCUS_NS, "FDInfo0", "FD", "FaceLeft", "120").isOk());
    EXPECT_TRUE(writer.setStructField(REFOCUS_NS, "FocusInfo", "FOC", "FocusType", "2").isOk());
    StereoBuffer value{depth.data(), static_cast<uint32_t>(depth.size())};
    EXPECT_TRUE(writer.setPropertyBase64(GDEPTH_NS, "Data", value).isOk());
    text = testsupport::textOf(writer);
  }
  // The length is given because the literal contains its zero byte as part of the signature: 28
  // characters of URI plus the zero. Without it the string would end before the zero.
  const std::string signature("http://ns.adobe.com/xap/1.0/\0", 29);
  testsupport::TempDir dir;
  const std::string path = dir.file("packet.jpg");
  testsupport::writeFile(
      path, testsupport::insertAfterSoi(
                testsupport::makeJpeg(16, 16),
                {testsupport::segment(0xFFE1, testsupport::bytesOf(signature + text))}));

  // Collects the standard output of a command. Pieces are appended with their length, so zero
  // bytes in binary output are kept. If the command can not be started the result is empty, and
  // the expectations on it fail.
  auto run = [](const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
    return out;
  };
  // With -struct the fields stay nested under their struct instead of being flattened into
  // separate tags, which is what the checks look for.
  const std::string json = run("exiftool -j -G1 -struct '" + path + "'");
  EXPECT_NE(json.find("\"XMP-QavRefocus:FDInfo0\": {"), std::string::npos) << json;
  EXPECT_NE(json.find("\"FaceLeft\": 120"), std::string::npos) << json;
  EXPECT_NE(json.find("\"FocusType\": 2"), std::string::npos) << json;
  // ExifTool knows GDepth Data as the binary "DepthImage" and decodes our base64 itself.
  const std::string decoded = run("exiftool -b -XMP-GDepth:DepthImage '" + path + "'");
  EXPECT_EQ(decoded, std::string(depth.begin(), depth.end()));
}

// Eight threads each build, change, serialise and parse their own objects for 40 rounds. They
// share no XmpMeta, so a failure points to state behind the objects: the toolkit, its namespace
// registry or the buffer pool.
TEST(XmpMetaConcurrentTest, ThreadsConstructParseAndSerialiseAtOnce) {
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 40;
  std::mutex m;
  std::condition_variable cv;
  int waiting = 0;
  std::atomic<int> failures{0};
  auto work = [&](int id) {
    {
      // Start together, so that the first construction in the process races with the others.
      std::unique_lock<std::mutex> lock(m);
      // The last thread to arrive wakes the others. The wait tests the counter under the same
      // lock, so a thread that comes late does not miss the signal.
      if (++waiting == THREADS) cv.notify_all();
      cv.wait(lock, [&] { return waiting == THREADS; });
    }
    for (int round = 0; round < ROUNDS; ++round) {
      // Thread and round together, such as 3-17, make a value that no other thread writes, so data
      // that strayed between threads is recognised.
      const std::string mine = std::to_string(id) + "-" + std::to_string(round);
      std::string text = packet("<dc:format>" + mine + "</dc:format>");
      StereoBuffer in{reinterpret_cast<uint8_t*>(&text[0]), static_cast<uint32_t>(text.size())};
      XmpMeta meta = testsupport::xmpOf(in);
      std::string value;
      if (!testsupport::found(meta.getPropertyString(DC_NS, "format"), &value) || value != mine)
        ++failures;
      EXPECT_TRUE(
          meta.setStructField(REFOCUS_NS, "FDInfo" + std::to_string(id % 3), "FD", "FaceLeft", mine)
              .isOk());
      // The size differs by thread and the content by round: thread 3 in round 17 has 103 bytes of
      // value 17. Mixed up buffers fail on one or the other.
      std::vector<uint8_t> bytes(100 + id, static_cast<uint8_t>(round));
      StereoBuffer buffer{bytes.data(), static_cast<uint32_t>(bytes.size())};
      EXPECT_TRUE(meta.setPropertyBase64(GDEPTH_NS, "Data", buffer).isOk());
      // One URI per thread, registered again in each round. This makes threads write to the
      // toolkit's registry while others are parsing.
      EXPECT_TRUE(meta.registerNamespace("http://ns.example.org/thread/" + std::to_string(id) + "/",
                                         "Thread" + std::to_string(id))
                      .isOk());
      std::string out;
      out = testsupport::textOf(meta);
      XmpMeta again = testsupport::xmpOf(out.c_str(), out.size());
      StereoBuffer decoded;
      if (!testsupport::found(
              again.getStructField(REFOCUS_NS, "FDInfo" + std::to_string(id % 3), "FD", "FaceLeft"),
              &value) ||
          value != mine ||
          !testsupport::found(again.getPropertyBase64(GDEPTH_NS, "Data"), &decoded) ||
          decoded.size != bytes.size() ||
          std::memcmp(decoded.data, bytes.data(), bytes.size()) != 0) {
        ++failures;
      }
    }
    // Runs as each thread finishes, while slower ones may still be decoding. It must therefore not
    // take away their buffers, or their comparisons would fail.
    stereo::BufferManager::releaseAll();
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) threads.emplace_back(work, i);
  // All threads are joined before the counter is read, so the final number includes each one's
  // last round.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}
