// The connect, the check of an idle entry and the close of a lost one, each
// on a thread of its own with its caller waiting a bounded time.
#include "bounded_driver_calls.h"

#include <new>

#include "parameters.h"

namespace sablewick {

namespace {

SQLRETURN connectNow(SQLHDBC connection, const char* dataSource, const char* userName,
                     const char* password) noexcept {
  auto sqlText = [](const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); };
  return SQLConnect(connection, sqlText(dataSource), SQL_NTS, sqlText(userName), SQL_NTS,
                    sqlText(password), SQL_NTS);
}

// A connect, with copies of what it needs: a caller that gave up no longer
// holds them. Abandoned, it frees the handles (and the connection, should it
// come) when the driver returns.
struct PendingConnect final : extension::OffThreadWork {
  SQLHENV environment;
  SQLHDBC connection;
  char dataSource[kNameField];
  char userName[kNameField];
  SecretText<kNameField> password;
  SQLRETURN rc = SQL_ERROR;

  void run() noexcept override { rc = connectNow(connection, dataSource, userName, password.text); }
  void afterCallerLeft() noexcept override {
    if (succeeded(rc)) SQLDisconnect(connection);
    SQLFreeConnect(connection);
    SQLFreeEnv(environment);
  }
};

// A driver call on an entry the caller owns; abandoned, it closes the
// entry's handles when the driver returns and leaves the entry to be freed.
struct EntryCall : extension::OffThreadWork {
  explicit EntryCall(int i) noexcept
      : index(i),
        environment(connectionTable[i].environment),
        connection(connectionTable[i].connection) {}
  void afterCallerLeft() noexcept override { closeAbandonedEntry(connectionTable[index]); }
  const int index;
  const SQLHENV environment;
  const SQLHDBC connection;
};

struct EntryCheck final : EntryCall {
  using EntryCall::EntryCall;
  void run() noexcept override { alive = validateConnection(connection); }
  bool alive = false;
};

struct EntryClose final : EntryCall {
  using EntryCall::EntryCall;
  void run() noexcept override { closeConnectionHandles(environment, connection); }
  // The handles are closed already: the entry only waits to be freed.
  void afterCallerLeft() noexcept override {
    setAbandonedStage(connectionTable[index], kHandlesClosed);
  }
};

// Waits for the call until the deadline; false when the caller gave up on it.
bool waitForEntryCall(const HostSession& session, extension::WorkerCall& worker,
                      ConnectionEntry& entry, ULONGLONG deadline) noexcept {
  return worker.waitUntil(deadline, [&] { yieldToHost(session); }) ||
         !abandonEntryCall(worker, entry);
}

}  // namespace

bool abandonEntryCall(extension::WorkerCall& worker, ConnectionEntry& entry) noexcept {
  entry.lastUsed = now();
  setAbandonedStage(entry, kDriverCallRunning);
  if (worker.abandon()) return true;
  setAbandonedStage(entry, kNotAbandoned);  // it ended meanwhile
  return false;
}

void closeAbandonedEntry(ConnectionEntry& entry) noexcept {
  closeConnectionHandles(entry.environment, entry.connection);
  setAbandonedStage(entry, kHandlesClosed);
}

ConnectWait connectWithin(const HostSession& session, UniqueEnvironment& environment,
                          UniqueConnection& connection, const char* dataSource,
                          const char* userName, const char* password,
                          std::int32_t seconds) noexcept {
  auto* p = new (std::nothrow) PendingConnect;
  extension::OffThread<PendingConnect> worker(p);
  if (p) {
    p->environment = environment.get();
    p->connection = connection.get();
    copyName(p->dataSource, dataSource);
    copyName(p->userName, userName);
    copyName(p->password.text, password);
  }
  if (!worker.start()) {
    // No thread to spare: the connect runs here, bounded by the driver alone.
    return succeeded(connectNow(connection.get(), dataSource, userName, password))
               ? ConnectWait::connected
               : ConnectWait::failed;
  }
  // A driver that keeps the time-out answers by itself within it; the second
  // more lets its own diagnostic come first.
  const ULONGLONG deadline =
      GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000u + kConnectGraceMs;
  if (!worker.waitUntil(deadline, [&] { yieldToHost(session); }) && worker.abandon()) {
    // The thread owns the handles from now on; the caller's owners let go.
    environment.handOver();
    connection.handOver();
    return ConnectWait::abandoned;
  }
  return succeeded(p->rc) ? ConnectWait::connected : ConnectWait::failed;
}

Checked validateWithin(const HostSession& session, int index,
                       unsigned long long deadline) noexcept {
  ConnectionEntry& entry = connectionTable[index];
  auto* check = new (std::nothrow) EntryCheck(index);
  extension::OffThread<EntryCheck> worker(check);
  if (!check) return validateConnection(entry.connection) ? Checked::alive : Checked::dead;
  if (!worker.start()) worker.runHere();  // no thread: bounded by the driver alone
  if (!waitForEntryCall(session, worker, entry, deadline)) return Checked::abandoned;
  return check->alive ? Checked::alive : Checked::dead;
}

void closeOffThread(const HostSession& session, int index) noexcept {
  ConnectionEntry& entry = connectionTable[index];
  auto* close = new (std::nothrow) EntryClose(index);
  extension::OffThread<EntryClose> worker(close);
  if (!close)
    closeConnectionHandles(entry.environment, entry.connection);
  else if (!worker.start())
    worker.runHere();
  if (close && !waitForEntryCall(session, worker, entry, GetTickCount64() + kCloseWaitMs)) return;
  // The entry is the caller's, so it is freed even when the semaphore cannot
  // be had; the mark, cleared last, keeps others off it until then.
  const bool locked = lockPool(session);
  emptyEntry(entry);
  if (locked) unlockPool(session);
}

}  // namespace sablewick
