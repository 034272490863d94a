// The fixture of the cases that restart, stop, freeze or silence the
// project's database servers under the pool (server_events_test.cpp,
// frozen_server_test.cpp): a case that stopped or froze a server starts or
// thaws it whatever failed, and a frozen server is thawed by a watchdog
// should the call under test never return.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace sablewick_test {

class ServerEventsSuite : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    idle.emplace(library().module());
    ASSERT_TRUE(*idle);
    run(b(), "drop table if exists sw_events");
    run(b(), "create table sw_events (id integer)");
    if (b().mariadb) {
      run(b(), "drop procedure if exists sw_hold");
      run(b(),
          "create procedure sw_hold(short_idle integer) begin "
          "if short_idle then set session wait_timeout = 1; end if; "
          "do get_lock('sw_hold', 60); do release_lock('sw_hold'); end");
    }
  }
  void TearDown() override {
    // A case that stopped or froze a server starts or thaws it, whatever failed.
    thaw();
    if (stopped_) {
      EXPECT_EQ("", serverScript(b(), "start"));
    }
    BackendTest::TearDown();
    idle.reset();
  }
  std::string rows() { return rawStatement(b(), "select count(*) from sw_events"); }
  std::string insert() { return describeAndFree(execute(b(), "insert into sw_events values (7)")); }
  // Sessions of the test role on the server now, other than the asker's.
  std::string sessions() {
    return rawStatement(b(), b().postgres
                                 ? "select count(*) from pg_stat_activity where usename = "
                                   "'vessory' and pid <> pg_backend_pid()"
                                 : "select count(*) from information_schema.processlist where "
                                   "user = 'vessory' and id <> connection_id()");
  }

  // Leaves n pooled entries of the backend's login, idle: n callers run a
  // statement at once, each waiting inside the server on a lock the test
  // holds until all n wait. With shortIdle each session first sets the
  // server's idle limit to one second.
  void holdEntries(int n, bool shortIdle) {
    setLimit(b().dataSource, n);
    RawConnection holder(b());
    ASSERT_TRUE(holder.open());
    const std::string hold =
        b().postgres
            ? std::string("select ") +
                  (shortIdle ? "set_config('idle_session_timeout', '1000', false), " : "") +
                  "pg_advisory_lock_shared(4242)::text, pg_advisory_unlock_shared(4242)::text"
            : std::string("call sw_hold(") + (shortIdle ? "1" : "0") + ")";
    const std::string waiting =
        b().postgres
            ? "select count(*) from pg_locks where locktype = 'advisory' and not granted"
            : "select count(*) from information_schema.processlist where state = 'User lock'";
    ASSERT_NE("failed", holder.query(b().postgres ? "select pg_advisory_lock(4242)::text"
                                                  : "select get_lock('sw_hold', 0)"));
    std::vector<std::string> results(n);
    std::vector<std::thread> callers;
    for (int i = 0; i < n; ++i)
      callers.emplace_back([&, i] { results[i] = describeAndFree(execute(b(), hold)); });
    const bool all = pollUntil([&] { return holder.query(waiting) == std::to_string(n); });
    holder.query(b().postgres ? "select pg_advisory_unlock(4242)::text"
                              : "select release_lock('sw_hold')");
    for (std::thread& t : callers) t.join();
    ASSERT_TRUE(all) << "the " << n << " callers did not all wait in the server";
    for (const std::string& r : results) EXPECT_EQ(std::string::npos, r.find("{error}")) << r;
    ASSERT_EQ(n, openEntries());
  }
  // A data source of the backend's driver naming the listener.
  std::unique_ptr<ExtraDataSource> silentSource(const std::string& name,
                                                const SilentListener& listener) {
    const std::string port = std::to_string(listener.port());
    return std::make_unique<ExtraDataSource>(
        name, b().postgres
                  ? "Driver=PostgreSQL32\nServername=127.0.0.1\nPort=" + port +
                        "\nDatabase=vessory\nSSLmode=disable\n"
                  : "Driver=MariaDB32\nSERVER=127.0.0.1\nPORT=" + port + "\nDATABASE=vessory\n");
  }
  bool stopped_ = false;
  // Freezes the server (SIGSTOP) for at most `seconds`: a watchdog thaws it
  // then, should a call under test hang or the case fail before thaw().
  void freeze(int seconds) {
    ASSERT_EQ("", serverScript(b(), "freeze"));
    thawed_.store(false);
    watchdog_ = std::thread([this, seconds] {
      pollUntil([this] { return thawed_.load(); }, std::chrono::seconds(seconds),
                std::chrono::milliseconds(100));
      if (!thawed_.exchange(true))
        lateThaw_ = "thawed by the watchdog: " + serverScript(b(), "thaw");
    });
  }
  void thaw() {
    if (!watchdog_.joinable()) return;
    if (!thawed_.exchange(true)) {
      EXPECT_EQ("", serverScript(b(), "thaw"));
    }
    watchdog_.join();
    EXPECT_EQ("", lateThaw_) << "a call held its caller while the server was frozen";
    lateThaw_.clear();
  }
  std::thread watchdog_;
  std::atomic<bool> thawed_{true};
  std::string lateThaw_;  // set by the watchdog only
  // Entries given back just now stay within the validation window until a
  // case moves the clock on: the server's event, not the machine's speed,
  // decides what the next call meets.
  std::optional<IdleClock> idle;
};

}  // namespace sablewick_test
