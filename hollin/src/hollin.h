// The DDE client of hollin: the procedure body and the two routines it is
// made of. Nothing here throws.
#pragma once

#include "dde_owners.h"
#include "extension/call_block.h"
#include "extension/host_services.h"

namespace hollin {

// DDEML command flags of every initialisation: a client only, told of
// nothing (APPCMD_CLIENTONLY | CBF_SKIP_ALLNOTIFICATIONS).
constexpr DWORD kDdeCommandFlags = APPCMD_CLIENTONLY | CBF_SKIP_ALLNOTIFICATIONS;
static_assert(kDdeCommandFlags == 0x003C0010);

// How long a request may take before DDEML gives up on it, in milliseconds.
constexpr DWORD kRequestTimeoutMs = 60000;

// The host database cell that receives the instance number as a "long".
constexpr char kInstanceCell[] = "user.webBrowser.ddeInst";

// The body of DDEExecute: parameters 0, 1 and 2 are the service, topic and
// item of one text request. On success the result is a one-byte handle
// holding "L", whatever the other program did; on failure errorText holds
// the reason and the result fields are untouched.
HostBool ddeExecute(ProcCallBlock* block, const HostServices* host) noexcept;

// Starts a DDEML instance into `instance` (left 0 when DDEML refuses) and
// stores its number in the cell. False when the host has no database root
// (no instance is started then) or did not store the number.
bool InitDDE(const HostServices* host, DdeInstance& instance) noexcept;

// Sends `item` as a CF_TEXT request to service/topic on the instance and
// waits up to kRequestTimeoutMs for the answer, which is not used. Reports
// nothing: any DDE failure just ends the attempt. Ends the instance.
void SendDDE(DdeInstance& instance, const char* service, const char* topic,
             const char* item) noexcept;

}  // namespace hollin
