// InsertBlob: a prepared statement whose markers take binary values from a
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

struct InsertRequest {
  const char* dataSource;
  const char* userName;
  const char* password;
  const char* statement;
  HostValue list;
};

// One attempt. The steps before SQLExecute (allocation, prepare, marker
// count, binding) cannot have run the statement: a lost connection at any of
// them gives connectionLost, and the statement goes to another connection.
// From SQLExecute on the statement may have reached the server (a driver
// may send the data as it is put): a lost connection closes the entry and
// is said to be lost after sending, and nothing is sent again. Every failure
// is reported with the failing call's own diagnostic.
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

  SQLHSTMT handle = SQL_NULL_HSTMT;
  bool sent = false;  // the statement may have reached the server
  // The failing call's own diagnostic, and whether the connection is gone.
  auto report = [&](SQLHSTMT on) {
    return reportFailure(session.host, env, dbc, on, text, result.lost, sent);
  };
  if (!succeeded(SQLAllocStmt(dbc, &handle))) {
    result.outcome = report(SQL_NULL_HSTMT);
    return result;
  }
  UniqueStatement stmt(handle);
  auto fail = [&]() -> AttemptResult {
    result.outcome = report(handle);
    return std::move(result);
  };
  if (!succeeded(SQLPrepare(
          handle, reinterpret_cast<SQLCHAR*>(const_cast<char*>(request.statement)), SQL_NTS)))
    return fail();
  // A list longer than the markers would leave data requests the driver
  // no longer expects, after it already ran the statement; a shorter one
  // would never complete. Either is refused before anything runs.
  SQLSMALLINT markers = 0;
  if (!succeeded(SQLNumParams(handle, &markers))) return fail();
  if (static_cast<std::uint32_t>(markers) != items.count) {
    char message[128];
    std::snprintf(message, sizeof message,
                  "{error} The statement has %d parameter markers; the list holds %u values.",
                  static_cast<int>(markers), items.count);
    extension::pushstringonhandle(session.host, message, text);
    return result;
  }
  for (std::uint32_t i = 0; i < items.count; ++i) {
    // The data length goes with the data-at-execution mark: a driver that
    // honours a length of 0 (SQLite's) would otherwise store an empty value.
    items.lengths[i] = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(items.sizes[i] - kTagLength));
    if (!succeeded(
            SQLBindParameter(handle, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                             SQL_C_BINARY, SQL_LONGVARBINARY, static_cast<SQLULEN>(-100), 0,
                             reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(i + 1)), 0,
                             &items.lengths[i])))
      return fail();
  }
  sent = true;
  const SQLRETURN executed = SQLExecute(handle);
  if (executed != SQL_NEED_DATA && !succeeded(executed)) return fail();
  SQLPOINTER token = nullptr;
  for (std::uint32_t i = 0; i < items.count; ++i) {
    // The markers are supplied in list order; each request must ask for data.
    if (SQLParamData(handle, &token) != SQL_NEED_DATA) return fail();
    const ValueHandle data = items.copies[i]->get().contents;
    extension::HandleLock lock(session.host, data);
    if (!lock.bytes()) {
      // The host cannot show the value: the row is not written at all.
      SQLCancel(handle);
      extension::noteLostPiece();
      return result;
    }
    if (!succeeded(SQLPutData(handle, lock.bytes() + kTagLength,
                              static_cast<SQLLEN>(items.sizes[i] - kTagLength))))
      return fail();
  }
  if (!succeeded(SQLParamData(handle, &token))) return fail();
  if (!succeeded(SQLTransact(env, dbc, SQL_COMMIT))) {
    report(SQL_NULL_HSTMT);  // the connection's diagnostic
    return result;
  }
  extension::pushstringonhandle(session.host, "Operation successful.", text);
  result.outcome = StatementOutcome::done;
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
