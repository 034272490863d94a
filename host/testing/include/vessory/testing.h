// Test support for every procedure library's tests: a fixture that resets
// the stand-in host before each case and fails the case on problems the host
// found outside a call, a macro for clean calls, and helpers that read and
// free results.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "vessory/host.h"

namespace vessory {

// SetUp: Host::instance().reset(). TearDown: fails on Host::takeProblems()
// (problems found outside a Library::call), then resets the host again.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  static Host& host() { return Host::instance(); }
  static const HostServices* services() { return Host::instance().services(); }
};

// The bytes of an S result ("" when the result is not a live byte handle).
std::string resultText(const CallOutcome& outcome);
// The items of an L result (borrowed: they live as long as the result).
std::vector<ListEntry> resultItems(const CallOutcome& outcome);
// The items of an L result as texts (coerced like coerceValue(TEXT): TEXT
// bytes, long in decimal, data after its tag, a list's items joined by ", ").
std::vector<std::string> resultTexts(const CallOutcome& outcome);
// A value as text, by the same rules.
std::string valueText(const HostValue& value);
// describe() of the result: the text, the integer, or the list tree;
// "false: <errorText>" for a call that returned false.
std::string describeResult(const CallOutcome& outcome);
// Frees the result handle of an S or L result (the test owns it). Does
// nothing for I results, failed calls, or a result that is not a handle.
void disposeResult(const CallOutcome& outcome);

// A host-owned list of "TEXT" items (dispose with Host::dispose), and the
// same as a list argument.
HostValue textList(const std::vector<std::string>& items);

// Frees the result at the end of the scope.
class ResultGuard {
 public:
  explicit ResultGuard(const CallOutcome& outcome) : outcome_(outcome) {}
  ~ResultGuard() { disposeResult(outcome_); }
  ResultGuard(const ResultGuard&) = delete;
  ResultGuard& operator=(const ResultGuard&) = delete;

 private:
  CallOutcome outcome_;
};

}  // namespace vessory

using HostTest = vessory::HostTest;

// The call found nothing wrong.
#define EXPECT_CLEAN(outcome) EXPECT_TRUE((outcome).problems.empty()) << (outcome).problemText()
#define ASSERT_CLEAN(outcome) ASSERT_TRUE((outcome).problems.empty()) << (outcome).problemText()
