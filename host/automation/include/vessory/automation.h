// The stand-in host's automation server "Tarnwell.Vessory.Server2": a small
// IDispatch through which scripts run by quillet reach the host database.
//
// Methods (by name, case-insensitive):
//   GetCell(path)         the cell's value: text as a string, a long as a
//                         number, anything else as the host describes it;
//                         empty when there is no such cell
//   SetCell(path, value)  stores a string as "TEXT", an integer as "long"
//                         (other values are stored as their string form)
//   Echo(value)           gives the value back
#pragma once

#include <objbase.h>

#include <memory>

namespace vessory {

// {6D3B7A2E-41C8-4F0B-9E5A-2C71D0B4A913}
inline constexpr CLSID kAutomationServerClsid = {
    0x6D3B7A2E, 0x41C8, 0x4F0B, {0x9E, 0x5A, 0x2C, 0x71, 0xD0, 0xB4, 0xA9, 0x13}};
inline constexpr const wchar_t* kAutomationServerProgId = L"Tarnwell.Vessory.Server2";

// Live automation objects and server locks of this process (for the local
// server executable, which ends when the count drops to 0).
long automationObjectsAlive();
// Objects and server locks this process has made since it started.
long automationObjectsMade();

// A class factory for the automation object, with one reference.
IClassFactory* newAutomationFactory();

// Serves this process's host to local-server creations (CoCreateInstance
// with CLSCTX_LOCAL_SERVER, from any apartment of this or another process)
// for as long as it lives. The class object is registered from the
// multithreaded apartment, held alive by a thread of its own, so calls are
// answered without anyone pumping messages; the calling thread may use any
// apartment or none.
//
// Once registered, it makes one object the way other processes do
// (AutomationProbe). When that answers from the registration of a server
// that has ended (isDeadServerAnswer: a killed server under Wine, whose
// registration stays ahead of ours), it revokes its own, restarts the class
// table and registers again (staleAnswer() then tells what was found).
class AutomationService {
 public:
  AutomationService();
  ~AutomationService();
  AutomationService(const AutomationService&) = delete;
  AutomationService& operator=(const AutomationService&) = delete;
  // S_OK when serving; else the registration's failure, or the failure to
  // replace a stale registration (then scripts would not reach this host).
  HRESULT status() const;
  // What the first activation answered when it found a stale registration
  // that was replaced or could not be; S_OK when there was none.
  HRESULT staleAnswer() const { return stale_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  HRESULT stale_ = S_OK;
  HRESULT failure_ = S_OK;
};

// An object of the automation class, made the way other processes make
// one (a local-server activation, from a thread of its own in a
// single-threaded apartment, so that a class object this process serves
// from its multithreaded apartment is reached through the system's class
// table too), and held until destruction, so that a local server started
// for it stays up for the scripts that follow.
class AutomationProbe {
 public:
  AutomationProbe();
  ~AutomationProbe();
  AutomationProbe(const AutomationProbe&) = delete;
  AutomationProbe& operator=(const AutomationProbe&) = delete;
  // S_OK, or what the activation answered.
  HRESULT result() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether an activation's failure says the class table names a server
// process that has ended. Windows drops a dead server's registration; Wine
// keeps it (a killed vessory.exe --serve) and answers every later
// activation of the class from it, so that no new server is ever started.
bool isDeadServerAnswer(HRESULT hr);

// Restarts the class table of the machine (Wine's prefix): stops the RpcSs
// service, which COM starts again at the next activation, and with it every
// class registration is gone (a live server's too: it registers again).
// S_OK when it stopped; else the failure (Windows does not let RpcSs stop).
HRESULT restartClassTable();

}  // namespace vessory
