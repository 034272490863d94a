// ConnectionCleaner and ViewConnections: the host side's upkeep of the
// connection table. The cleaner trims idle connections down to each data
// source's minimum and replaces connections older than its recycle time;
// the listing shows every entry.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "calendar_text.h"
#include "pool.h"
#include "procedure_runner.h"
#include "procedures.h"

namespace sablewick {

namespace {

constexpr char kPreferences[] = "user.prefs_odbc.datasources";
constexpr std::size_t kItemName = 80;  // data source names from the preferences: 79 characters
constexpr std::uint32_t kNever = 0xFFFFFFFFu;  // ".recycleTime" -1
// The cleaner's failures, told in errorText (it returns false with no result).
constexpr char kCleanerLockFailure[] = "Error attempting to lock odbcConn semaphore";
constexpr char kCleanerReopenFailure[] = "Error reopening a recycled connection";

struct DataSourcePolicy {
  std::string name;
  std::uint32_t recycleTime;
};

// A clock set back makes nothing older than it was.
std::uint32_t secondsSince(std::int32_t then, std::int32_t now) {
  return now > then ? static_cast<std::uint32_t>(now - then) : 0;
}

// Trims one data source under the short lock. False when the lock failed.
bool trimDataSource(const HostSession& session, const char* name,
                    std::vector<DataSourcePolicy>& policies) {
  const auto minimum = readSetting(session, name, ".minConnections");
  const auto timeout = readSetting(session, name, ".timeout");
  const auto recycle = readSetting(session, name, ".recycleTime");
  // Without a recycle time a data source is never recycled; without a
  // minimum and a timeout it is never trimmed.
  policies.push_back({name, recycle ? static_cast<std::uint32_t>(*recycle) : kNever});
  if (!lockPool(session, true)) return false;
  std::uint32_t count = 0;
  for (ConnectionEntry& e : connectionTable)
    if (e.environment && std::strcmp(e.dataSource, name) == 0) ++count;
  if (minimum && timeout && count > static_cast<std::uint32_t>(*minimum)) {
    const std::int32_t now = sablewick::now();
    for (std::uint32_t toClose = count - static_cast<std::uint32_t>(*minimum); toClose > 0;
         --toClose) {
      int victim = -1;
      for (int i = 0; i < kTableSize && victim < 0; ++i) {
        ConnectionEntry& e = connectionTable[i];
        if (isIdle(e) && std::strcmp(e.dataSource, name) == 0 &&
            secondsSince(e.lastUsed, now) > static_cast<std::uint32_t>(*timeout))
          victim = i;
      }
      if (victim < 0) break;
      closeEntry(victim);
    }
  }
  unlockPool(session);
  return true;
}

const DataSourcePolicy* policyFor(const std::vector<DataSourcePolicy>& policies, const char* name) {
  for (const DataSourcePolicy& p : policies)
    if (p.name == name) return &p;
  return nullptr;  // not in the preferences: never recycled
}

enum class RecycleStep { skipped, recycled, lockFailed, reopenFailed };

// Replaces entry i by a new connection in the lowest free entry. The entry
// is checked again under the lock: another thread may have taken it since.
RecycleStep recycleEntry(const HostSession& session, int i, std::uint32_t recycleTime,
                         ValueHandle scratch) {
  if (!lockPool(session, true)) return RecycleStep::lockFailed;
  ConnectionEntry& old = connectionTable[i];
  const std::int32_t now = sablewick::now();
  const int target = lowestFreeEntry();
  if (!isIdle(old) || secondsSince(old.openedAt, now) <= recycleTime || target < 0) {
    unlockPool(session);
    return RecycleStep::skipped;  // in use now, or no room: a later run does it
  }
  reserveEntry(target, old);
  closeEntry(i);
  unlockPool(session);
  const ConnectionEntry& fresh = connectionTable[target];
  const auto opened =
      openConnection(session, fresh.dataSource, fresh.userName, fresh.password, scratch);
  if (!opened) {
    emptyReservedEntry(target);
    return RecycleStep::reopenFailed;
  }
  fillReservedEntry(target, *opened);
  return RecycleStep::recycled;
}

}  // namespace

HostBool runConnectionCleaner(ProcCallBlock* block, const HostServices* host) {
  const HostSession session{host, host->getCurrentRoot()};
  if (!session.root) return extension::reportFailure(block, extension::kNoRootFailure);
  extension::UniqueHandle text = extension::UniqueHandle::make(host, 0);
  if (!text) return extension::reportFailure(block, extension::kReturnBufferFailure);
  const HostString preferences = extension::makeHostString(kPreferences);
  std::uint32_t items = 0;
  host->countTableItems(session.root, &preferences, &items);

  std::vector<DataSourcePolicy> policies;
  for (std::uint32_t j = 1; j <= items; ++j) {
    HostString itemName{};
    host->getTableItemName(session.root, &preferences, j, &itemName);
    if (itemName.length >= kItemName) continue;  // cannot name a data source of the table
    char name[kItemName];
    std::memcpy(name, itemName.text, itemName.length);
    name[itemName.length] = '\0';
    if (!trimDataSource(session, name, policies))
      return extension::reportFailure(block, kCleanerLockFailure);
  }

  for (int i = 0; i < kTableSize; ++i) {
    ConnectionEntry& e = connectionTable[i];
    if (!isIdle(e)) continue;
    const DataSourcePolicy* policy = policyFor(policies, e.dataSource);
    if (!policy || policy->recycleTime == kNever) continue;
    if (secondsSince(e.openedAt, sablewick::now()) <= policy->recycleTime) continue;
    const RecycleStep step = recycleEntry(session, i, policy->recycleTime, text.get());
    if (step == RecycleStep::lockFailed)
      return extension::reportFailure(block, kCleanerLockFailure);
    if (step == RecycleStep::reopenFailed)
      return extension::reportFailure(block, kCleanerReopenFailure);
  }
  // The reopening's error text, if any, is not delivered; only a clean run
  // gets here, with an empty text.
  if (!extension::pushstringonhandle(host, "true", text.get()))
    return extension::reportFailure(block, extension::kReturnBufferFailure);
  extension::returnhandle(block, host, text.handOver());
  return 1;
}

HostBool runViewConnections(ProcCallBlock* block, const HostServices* host) noexcept {
  return runProcedure(block, host, [&](const HostSession& session, extension::UniqueHandle& text) {
    extension::pushstringonhandle(host, "CURRENT CONNECTIONS\r-------------------\r", text.get());
    // Names are written only under the semaphore; holding it, no entry's
    // strings change while they are read.
    if (!lockPool(session)) {
      appendLockFailure(session, text.get());
      return Delivery{};
    }
    reapAbandoned();
    for (int i = 0; i < kTableSize; ++i) {
      ConnectionEntry& e = connectionTable[i];
      char line[128];
      if (abandonedStage(e) != kNotAbandoned) {
        // Counted against its data source until its driver call returns.
        char when[kCalendarText];
        formatLocalTime(static_cast<std::time_t>(e.lastUsed), when);
        std::snprintf(line, sizeof line, "%d. %s - abandoned %s\r", i + 1, e.dataSource, when);
      } else if (e.environment || isReserved(e)) {
        // An entry reserved for a connection being opened is in use already.
        char when[kCalendarText];
        formatLocalTime(static_cast<std::time_t>(e.lastUsed), when);
        std::snprintf(line, sizeof line, "%d. %s - %s\r", i + 1, e.dataSource, when);
      } else {
        std::snprintf(line, sizeof line, "%d. --\r", i + 1);
      }
      extension::pushstringonhandle(host, line, text.get());
    }
    unlockPool(session);
    return Delivery{};
  });
}

}  // namespace sablewick
