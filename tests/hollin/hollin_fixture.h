// What every hollin test shares: the library, loaded once, and a fixture
// whose calls are checked for what holds on every path: the host found
// nothing wrong, and the procedure removed its own 8 argument bytes.
#pragma once

#include <windows.h>
// ddeml.h builds on the types of windows.h.
#include <ddeml.h>

#include <string>
#include <vector>

#include "dde_imports.h"
#include "dde_server_process.h"
#include "vessory/testing.h"

namespace hollin_test {

constexpr char kInstanceCell[] = "user.webBrowser.ddeInst";

class HollinTest : public HostTest {
 protected:
  // Its DDEML and clock imports watched (dde_imports.h).
  static const vessory::Library& hollin() {
    static const vessory::Library library("hollin.dll");
    static const bool watched = (watchImports(library.module()), true);
    (void)watched;
    return library;
  }

  static vessory::CallOutcome checked(const vessory::CallOutcome& outcome) {
    EXPECT_CLEAN(outcome);
    EXPECT_EQ(8u, outcome.argumentBytesRemoved) << "DDEExecute removes its two arguments";
    return outcome;
  }

  // DDEExecute(service, topic, item).
  static vessory::CallOutcome callDDE(const std::string& service, const std::string& topic,
                                      const std::string& item) {
    using vessory::Argument;
    return checked(hollin().call(
        "DDEExecute", {Argument::Text(service), Argument::Text(topic), Argument::Text(item)}));
  }

  // The result every call that got as far as the request gives: true, one
  // byte "L". Frees it.
  static void expectL(const vessory::CallOutcome& outcome) {
    EXPECT_TRUE(outcome.ok()) << outcome.errorText;
    EXPECT_EQ(1u, outcome.resultLength);
    EXPECT_EQ("L", vessory::resultText(outcome));
    vessory::disposeResult(outcome);
  }

  // The instance number the last call stored; 0 when the cell is missing or
  // not a "long".
  static DWORD storedInstance() {
    const auto cell = host().cell(kInstanceCell);
    if (!cell || cell->typeCode != kTypeLong) return 0;
    return cell->contents;
  }

  // Checks that the call made since `mark` started one instance, stored its
  // number, and ended it on its own thread before returning.
  static void expectInstanceStoredAndEnded(std::size_t mark) {
    const std::vector<DWORD> started = instancesStarted(mark);
    ASSERT_EQ(1u, started.size()) << "one instance per call";
    EXPECT_EQ(started[0], storedInstance());
    EXPECT_EQ("", instancesNotEnded(mark)) << "the call ends its DDE instance";
  }

  // Starts a server of its own that behaves as told (see DdeServerProcess),
  // sends it item, and checks that the call gave "L", ended its instance,
  // and was recorded: a connection, then the request when one is to arrive.
  // Everything the call did is on record once it returns: the server notes
  // a connection while DdeConnect waits for it, a request before it answers.
  static void callOwnServer(const std::string& behaviour, const std::string& item,
                            bool requestArrives) {
    DdeServerProcess server(uniqueName("HollinOwn"), "Commands", behaviour);
    ASSERT_TRUE(server.running()) << server.failure();
    const std::size_t mark = importMark();
    expectL(callDDE(server.service(), server.topic(), item));
    expectInstanceStoredAndEnded(mark);

    const std::vector<ServerRecord> seen = server.records();
    SCOPED_TRACE(describeTraffic(seen));
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ("connect", seen[0].kind);
    const bool requested = seen.size() > 1 && seen[1].kind == "request";
    EXPECT_EQ(requestArrives, requested);
    if (requested) {
      EXPECT_EQ(item, seen[1].item);
    }
  }
};

// Cases against the program's one answering server, started on first use;
// each case begins with the traffic of earlier ones taken away.
class AnsweringServerTest : public HollinTest {
 protected:
  static DdeServerProcess& server() {
    static DdeServerProcess answering(uniqueName("HollinAnswers"), "Commands");
    return answering;
  }
  void SetUp() override {
    HollinTest::SetUp();
    ASSERT_TRUE(server().running()) << server().failure();
    server().takeTraffic();
  }
};

}  // namespace hollin_test
