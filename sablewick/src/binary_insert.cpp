// InsertBlob: a statement whose markers take binary values from a
// host list, each sent whole at execution time straight from the locked host
// handle (no copy of the bytes).
#include <cstdio>
#include <optional>

#include "parameters.h"
#include "pool.h"
#include "procedure_runner.h"
#include "procedures.h"
#include "statement.h"

namespace sablewick {

namespace {

constexpr std::uint32_t kMaxItems = 8;
constexpr std::uint32_t kTagLength = 4;  // the binary type tag, not stored

struct BinaryItems {
  std::uint32_t count = 0;
  std::optional<extension::UniqueValue> copies[kMaxItems];
  std::uint32_t sizes[kMaxItems] = {};  // handle sizes, tag included
  SQLLEN lengths[kMaxItems] = {};       // the length words bound to the markers
};

// Reads the list's items; false, with the refusal in text, when the list is
// empty, holds more than 8 items, or an item is not a binary value; false,
// with a lost piece noted for the calling thread, when the host hands an
// item back empty.
bool readItems(const HostSession& session, const HostValue& list, BinaryItems& items,
               ValueHandle text) {
  char message[128];
  std::uint32_t count = 0;
  session.host->getListSize(session.root, &list, &count);
  if (count == 0 || count > kMaxItems) {
    std::snprintf(message, sizeof message,
                  "{error} InsertBlob takes 1 to %u binary values; the list holds %u.", kMaxItems,
                  count);
    extension::pushstringonhandle(session.host, message, text);
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    extension::UniqueValue& copy = items.copies[i].emplace(session.host, session.root);
    session.host->getListItem(session.root, &list, i + 1, nullptr, copy.put());
    items.count = i + 1;
    const HostValue& v = copy.get();
    // No value handed back: the host could not copy the item out (out of
    // memory); a host failure, not a refusal of the caller's list.
    if (!extension::handedBack(v)) {
      extension::noteLostPiece();
      return false;
    }
    const std::uint32_t size =
        v.typeCode == kTypeData ? session.host->getHandleSize(v.contents) : 0;
    if (v.typeCode != kTypeData || size < kTagLength) {
      std::snprintf(message, sizeof message,
                    "{error} Item %u of the list is not a binary value of at least %u bytes.",
                    i + 1, kTagLength);
      extension::pushstringonhandle(session.host, message, text);
      return false;
    }
    items.sizes[i] = size;
  }
  return true;
}

// The insert as one transaction of its own, from the prepare to the commit:
// behind a pooler that lends a server connection to a client for one
// transaction at a time (PgBouncer in transaction mode), a driver's
// server-side prepare, its execution and its deallocation then meet the same
// server connection. Under autocommit each would be a transaction of its own,
// free to land on another server connection, where the prepared statement is
// missing (26000), exists already under another client's name (42P05), or is
// another client's statement, which then stores this call's values (seen
// with psqlODBC behind PgBouncer 1.18). The connection is given back in
// autocommit, as every caller expects it; when that cannot be restored the
// connection is not given back at all.
class OwnTransaction {
 public:
  OwnTransaction(SQLHENV env, SQLHDBC dbc) noexcept : env_(env), dbc_(dbc) {
    open_ = succeeded(SQLSetConnectOption(dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF));
  }
  OwnTransaction(const OwnTransaction&) = delete;
  OwnTransaction& operator=(const OwnTransaction&) = delete;
  bool open() const noexcept { return open_; }
  // Commits; false with the connection's diagnostic left for the caller.
  bool commit() noexcept {
    const bool committed = succeeded(SQLTransact(env_, dbc_, SQL_COMMIT));
    if (committed) committed_ = true;
    return committed;
  }
  // Ends the transaction, rolling back what was not committed, and restores
  // autocommit; false when the connection's state is unknown afterwards.
  bool end() noexcept {
    if (!open_) return restored_;
    open_ = false;
    const bool ended = committed_ || succeeded(SQLTransact(env_, dbc_, SQL_ROLLBACK));
    restored_ = ended && succeeded(SQLSetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON));
    return restored_;
  }

 private:
  SQLHENV env_;
  SQLHDBC dbc_;
  bool open_ = false;
  bool committed_ = false;
  bool restored_ = false;
};

struct InsertRequest {
  const char* dataSource;
  const char* userName;
  const char* password;
  const char* statement;
  HostValue list;
};

// The number of markers in the statement, from a statement handle of its
// own that is freed before the values go: a driver's server-side statement
// made for the count is deallocated inside the call's transaction, while
// that transaction can still run it (an execution that fails may leave the
// transaction able to run nothing more, and the driver would send the
// deallocation after the rollback, outside the transaction, to whichever
// server connection a pooler chooses). On failure stmt holds the handle
// whose diagnostic tells why (none: the connection's).
std::optional<SQLSMALLINT> countMarkers(SQLHDBC dbc, const char* statement, UniqueStatement& stmt) {
  SQLHSTMT handle = SQL_NULL_HSTMT;
  if (!succeeded(SQLAllocStmt(dbc, &handle))) return std::nullopt;
  stmt.reset(handle);
  SQLSMALLINT markers = 0;
  if (!succeeded(
          SQLPrepare(handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement)), SQL_NTS)) ||
      !succeeded(SQLNumParams(handle, &markers)))
    return std::nullopt;
  stmt.reset();
  return markers;
}

// Binds each marker to its item as data at execution, the item's number as
// the token and its length in the length word.
bool bindItems(SQLHSTMT handle, BinaryItems& items) {
  for (std::uint32_t i = 0; i < items.count; ++i) {
    // The data length goes with the data-at-execution mark: a driver that
    // honours a length of 0 (SQLite's) would otherwise store an empty value.
    items.lengths[i] = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(items.sizes[i] - kTagLength));
    if (!succeeded(
            SQLBindParameter(handle, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                             SQL_C_BINARY, SQL_LONGVARBINARY, static_cast<SQLULEN>(-100), 0,
                             reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(i + 1)), 0,
                             &items.lengths[i])))
      return false;
  }
  return true;
}

// How sending the values ended.
enum class Sent { whole, failed, hostLost };

// Executes the bound statement and puts each item's bytes, in list order,
// straight from its locked host handle. hostLost: the host could not show a
// value, and the statement was cancelled before it completed.
Sent sendItems(const HostSession& session, SQLHSTMT handle, const char* statement,
               const BinaryItems& items) {
  const SQLRETURN executed =
      SQLExecDirect(handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement)), SQL_NTS);
  if (executed != SQL_NEED_DATA && !succeeded(executed)) return Sent::failed;
  SQLPOINTER token = nullptr;
  for (std::uint32_t i = 0; i < items.count; ++i) {
    // The markers are supplied in list order; each request must ask for data.
    if (SQLParamData(handle, &token) != SQL_NEED_DATA) return Sent::failed;
    const ValueHandle data = items.copies[i]->get().contents;
    extension::HandleLock lock(session.host, data);
    if (!lock.bytes()) {
      // The host cannot show the value: the row is not written at all.
      SQLCancel(handle);
      extension::noteLostPiece();
      return Sent::hostLost;
    }
    if (!succeeded(SQLPutData(handle, lock.bytes() + kTagLength,
                              static_cast<SQLLEN>(items.sizes[i] - kTagLength))))
      return Sent::failed;
  }
  return succeeded(SQLParamData(handle, &token)) ? Sent::whole : Sent::failed;
}

// The insert inside the open transaction, on the attempt's entry: the
// outcome, lost and the text are result's and text's.
void insertWithin(const HostSession& session, const InsertRequest& request, BinaryItems& items,
                  OwnTransaction& transaction, AttemptResult& result, ValueHandle text) {
  const SQLHENV env = result.entry.entry().environment;
  const SQLHDBC dbc = result.entry.entry().connection;
  bool sent = false;  // the statement may have reached the server
  UniqueStatement stmt;
  // The failing call's own diagnostic, and whether the connection is gone.
  auto fail = [&](SQLHSTMT on) {
    result.outcome = reportFailure(session.host, env, dbc, on, text, result.lost, sent);
  };
  // A list longer than the markers would leave data requests the driver
  // no longer expects, after it already ran the statement; a shorter one
  // would never complete. Either is refused before anything runs.
  const std::optional<SQLSMALLINT> markers = countMarkers(dbc, request.statement, stmt);
  if (!markers) return fail(stmt.get());
  if (static_cast<std::uint32_t>(*markers) != items.count) {
    char message[128];
    std::snprintf(message, sizeof message,
                  "{error} The statement has %d parameter markers; the list holds %u values.",
                  static_cast<int>(*markers), items.count);
    extension::pushstringonhandle(session.host, message, text);
    return;
  }
  SQLHSTMT handle = SQL_NULL_HSTMT;
  if (!succeeded(SQLAllocStmt(dbc, &handle))) return fail(SQL_NULL_HSTMT);
  stmt.reset(handle);
  if (!bindItems(handle, items)) return fail(handle);
  sent = true;
  const Sent outcome = sendItems(session, handle, request.statement, items);
  if (outcome == Sent::hostLost) return;
  if (outcome == Sent::failed) return fail(handle);
  // The statement is freed before the commit, so that a driver's
  // deallocation of a server-side statement belongs to the transaction too.
  stmt.reset();
  if (!transaction.commit()) {
    fail(SQL_NULL_HSTMT);  // the connection's diagnostic
    result.outcome = StatementOutcome::failed;
    return;
  }
  extension::pushstringonhandle(session.host, "Operation successful.", text);
  result.outcome = StatementOutcome::done;
}

// One attempt, as one transaction (OwnTransaction). The steps before the
// execution (allocation, prepare, marker count, binding) cannot have run the
// statement: a lost connection at any of them gives connectionLost, and the
// statement goes to another connection. From the execution on the statement
// may have reached the server (a driver may send the data as it is put): a
// lost connection closes the entry and is said to be lost after sending, and
// nothing is sent again. Every failure is reported with the failing call's
// own diagnostic. A connection whose transaction could not be ended, or
// whose autocommit could not be restored, is not given back; one found lost
// is closed with its transaction, nothing more asked of it.
AttemptResult insertBinary(const HostSession& session, const InsertRequest& request,
                           ValueHandle text) {
  AttemptResult result;
  BinaryItems items;
  if (!readItems(session, request.list, items, text)) return result;
  bool linkLost = false;
  result.entry = acquireConnection(session, request.dataSource, request.userName, request.password,
                                   text, &linkLost);
  if (!result.entry) {
    // A connect whose link broke ran nothing: it is tried again.
    if (linkLost) result.outcome = StatementOutcome::connectionLost;
    return result;
  }
  const SQLHENV env = result.entry.entry().environment;
  const SQLHDBC dbc = result.entry.entry().connection;
  OwnTransaction transaction(env, dbc);
  if (!transaction.open()) {
    // Nothing was sent: only a lost link is tried again.
    result.outcome =
        reportFailure(session.host, env, dbc, SQL_NULL_HSTMT, text, result.lost, false);
    return result;
  }
  insertWithin(session, request, items, transaction, result, text);
  if (!result.lost && !transaction.end()) result.lost = true;
  return result;
}

}  // namespace

HostBool runInsertBlob(ProcCallBlock* block, const HostServices* host) {
  return runProcedure(block, host, [&](const HostSession& session, extension::UniqueHandle& text) {
    char dataSource[kNameField] = {}, userName[kNameField] = {};
    SecretText<kNameField> password;
    extension::ParamText statement(block, 3);
    if (!statement.ok()) {
      extension::pushstringonhandle(host, "{error} Not enough memory for the statement.",
                                    text.get());
    } else if (copyParameter(block, 0, dataSource, "data source name", host, text.get()) &&
               copyParameter(block, 1, userName, "user name", host, text.get()) &&
               copyParameter(block, 2, password, "password", host, text.get())) {
      const InsertRequest request{dataSource, userName, password.text, statement.c_str(),
                                  extension::getlistparameter(block, 4)};
      text = runAttempts(session, [&](ValueHandle attemptText) {
        return insertBinary(session, request, attemptText);
      });
    }
    return Delivery{};
  });
}

}  // namespace sablewick
