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

// A class factory for the automation object, with one reference.
IClassFactory* newAutomationFactory();

// Serves this process's host to local-server creations (CoCreateInstance
// with CLSCTX_LOCAL_SERVER, from any apartment of this or another process)
// for as long as it lives. The class object is registered from the
// multithreaded apartment, held alive by a thread of its own, so calls are
// answered without anyone pumping messages; the calling thread may use any
// apartment or none.
class AutomationService {
 public:
  AutomationService();
  ~AutomationService();
  AutomationService(const AutomationService&) = delete;
  AutomationService& operator=(const AutomationService&) = delete;
  // The registration's result (S_OK when serving).
  HRESULT status() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vessory
