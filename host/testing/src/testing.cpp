// The test support of vessory/testing.h: the host fixture's reset and
// problem check, and the readers and freers of call results.
#include "vessory/testing.h"

namespace vessory {

namespace {
// Reads, words and frees what a call returned, through the single Host instance. hasHandleResult
// is the gate: resultText, resultItems and disposeResult go on only for a successful call whose
// result letter is S or L. resultTexts takes the items from resultItems and words each with
// valueText, which calls itself for lists. The fixture resets the host both before and after a
// case.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

bool hasHandleResult(const CallOutcome& o) {
  return o.ok() && (o.resultLetter == 'S' || o.resultLetter == 'L');
}
}  // namespace

void HostTest::SetUp() { Host::instance().reset(); }

void HostTest::TearDown() {
  const auto problems = Host::instance().takeProblems();
  // EXPECT rather than ASSERT: a failure here does not return, so the reset below still runs.
  EXPECT_TRUE(problems.empty()) << "host problems outside a call:\n" << joined(problems);
  Host::instance().reset();
}

std::string resultText(const CallOutcome& outcome) {
  if (!hasHandleResult(outcome)) return {};
  return Host::instance().bytesOf(outcome.resultValue);
}

std::vector<ListEntry> resultItems(const CallOutcome& outcome) {
  if (!hasHandleResult(outcome)) return {};
  return Host::instance().itemsOf(outcome.resultValue);
}

std::string valueText(const HostValue& v) {
  Host& host = Host::instance();
  // The contents are read as signed: 0xFFFFFFFF gives "-1".
  if (v.typeCode == kTypeLong) return std::to_string(static_cast<std::int32_t>(v.contents));
  if (v.typeCode == kTypeList) {
    std::string out;
    bool first = true;
    for (const auto& e : host.itemsOf(v.contents)) {
      if (!first) out += ", ";
      first = false;
      // Nested lists are flattened: a, followed by a list of b and c, gives "a, b, c".
      out += valueText(e.value);
    }
    return out;
  }
  std::string bytes = host.bytesOf(v.contents);
  // The first four bytes are the tag: ten bytes give the last six, and four or fewer give an empty
  // text.
  if (v.typeCode == kTypeData) return bytes.size() > 4 ? bytes.substr(4) : std::string();
  return bytes;
}

std::vector<std::string> resultTexts(const CallOutcome& outcome) {
  std::vector<std::string> out;
  for (const auto& e : resultItems(outcome)) out.push_back(valueText(e.value));
  return out;
}

std::string describeResult(const CallOutcome& outcome) {
  if (!outcome.ok()) return "false: " + outcome.errorText;
  Host& host = Host::instance();
  switch (outcome.resultLetter) {
    case 'S':
      return host.describe(HostValue{kTypeText, outcome.resultValue});
    case 'L':
      return host.describe(HostValue{kTypeList, outcome.resultValue});
    // Every letter other than S and L is worded as a signed integer.
    default:
      return std::to_string(static_cast<std::int32_t>(outcome.resultValue));
  }
}

void disposeResult(const CallOutcome& outcome) {
  if (!hasHandleResult(outcome)) return;
  Host& host = Host::instance();
  if (host.isHandle(outcome.resultValue)) host.disposeHandle(outcome.resultValue);
}

HostValue textList(const std::vector<std::string>& items) {
  Host& host = Host::instance();
  std::vector<HostValue> values;
  for (const auto& s : items) values.push_back(host.text(s));
  return host.list(values);
}

}  // namespace vessory
