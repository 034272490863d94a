// Connect, Disconnect, DisconnectAll and DSExists: scripts manage the
// connection table directly and ask whether a data source is defined.
#include "data_sources.h"
#include "parameters.h"
#include "pool.h"
#include "procedure_runner.h"
#include "procedures.h"

namespace sablewick {

namespace {
constexpr std::size_t kShortParameter = 52;  // 51 characters
}

HostBool runConnect(ProcCallBlock* block, const HostServices* host) noexcept {
  return runProcedure(block, host, [&](const HostSession& session, extension::UniqueHandle& text) {
    char dataSource[kShortParameter] = {}, userName[kShortParameter] = {};
    SecretText<kShortParameter> password;
    if (copyParameter(block, 0, dataSource, "data source name", host, text.get()) &&
        copyParameter(block, 1, userName, "user name", host, text.get()) &&
        copyParameter(block, 2, password, "password", host, text.get())) {
      // The entry goes back idle at once: Connect only opens (or finds) it.
      // "true" means a connection that works: a new one answered the login,
      // an idle one answers a round trip (a dead one is closed and another
      // taken).
      const EntryLease lease = acquireConnection(session, dataSource, userName, password.text,
                                                 text.get(), nullptr, Validation::always);
      if (lease) extension::pushstringonhandle(host, "true", text.get());
    }
    return Delivery{};
  });
}

HostBool runDisconnect(ProcCallBlock* block, const HostServices* host) noexcept {
  return runProcedure(block, host, [&](const HostSession& session, extension::UniqueHandle& text) {
    char dataSource[kShortParameter] = {};
    if (copyParameter(block, 0, dataSource, "data source name", host, text.get())) {
      const int closed = closeDataSource(session, dataSource);
      extension::pushstringonhandle(host, closed > 0 ? "true" : "false", text.get());
    }
    return Delivery{};
  });
}

HostBool runDisconnectAll(ProcCallBlock* block, const HostServices* host) noexcept {
  // The semaphore keeps closeAll from freeing an entry that an acquisition
  // is filling; entries in use are left to their owners.
  const HostSession session{host, host->getCurrentRoot()};
  if (!session.root) return extension::reportFailure(block, extension::kNoRootFailure);
  extension::returnInteger(block, static_cast<std::uint32_t>(closeAll(session)), 4);
  return 1;
}

HostBool runDSExists(ProcCallBlock* block, const HostServices* host) noexcept {
  const extension::ResultWatch watch;
  char dataSource[kShortParameter] = {};
  extension::UniqueHandle text = extension::UniqueHandle::make(host, 0);
  if (!text) return extension::reportFailure(block, extension::kReturnBufferFailure);
  if (copyParameter(block, 0, dataSource, "data source name", host, text.get()))
    findDataSource(host, dataSource, text.get());
  if (!watch.whole()) return extension::reportFailure(block, extension::kReturnBufferFailure);
  extension::returnhandle(block, host, text.handOver());
  return 1;
}

}  // namespace sablewick
