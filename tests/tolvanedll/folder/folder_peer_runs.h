// Programs of the test's folder run beside it, above all the peer
// (tolvane_folder_peer.exe), which talks to the browser window from
// another process.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atom_references.h"
#include "dde_test_texts.h"
#include "message_pump.h"
#include "owners/kernel.h"
#include "window_spellings.h"

namespace tolvane::testing {

inline std::string programPath(const char* name) {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path);
  return folder.substr(0, folder.find_last_of('\\') + 1) + name;
}

// Starts tolvane_folder_peer.exe with the arguments; its process, or none
// when it could not start.
inline owners::UniqueKernelHandle startProgram(const char* name, const std::string& arguments,
                                               DWORD* processId = nullptr) {
  const std::string program = programPath(name);
  std::string commandLine = "\"" + program + "\" " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    ADD_FAILURE() << name << " could not start";
    return owners::UniqueKernelHandle();
  }
  ::CloseHandle(process.hThread);
  if (processId) *processId = process.dwProcessId;
  return owners::UniqueKernelHandle(process.hProcess);
}

inline owners::UniqueKernelHandle startPeer(const std::string& arguments) {
  return startProgram("tolvane_folder_peer.exe", arguments);
}

// Lets this thread's messages flow (the peer talks to our window) until the
// peer ends, for at most limitMs, and ends it if it does not; its exit code,
// 255 when it did not start or did not end.
inline DWORD finishPeer(const owners::UniqueKernelHandle& process, DWORD limitMs) {
  if (!process) return 255;
  const bool ended =
      pumpUntil([&] { return ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0; }, limitMs);
  DWORD code = 255;
  ::GetExitCodeProcess(process.get(), &code);
  if (!ended) {
    ADD_FAILURE() << "the peer did not end";
    ::TerminateProcess(process.get(), 255);
  }
  return code;
}

// Runs the peer with the arguments to its end; its exit code, as finishPeer.
inline DWORD runPeer(const std::string& arguments) {
  return finishPeer(startPeer(arguments), 60000);
}

// The peer's posted initiates to server for our two names, from each
// spelled window; the peer's exit code. The peer's atoms keep their numbers
// until its initiates are handled: our references hold them until the
// queue is drained.
inline DWORD postInitiates(HWND server, const std::string& spelled) {
  const NameReferences held;
  const DWORD code =
      runPeer("post-initiate " + number(server) + " " + kApplication + " " + kTopic + spelled);
  if (code == 0) {
    EXPECT_TRUE(queueDrains());
  }
  return code;
}

// The peer's "post" arguments: each command from each spelling of each window.
inline std::string postArguments(HWND server, const std::vector<HWND>& windows,
                                 const std::vector<std::string>& texts) {
  std::string arguments = "post " + number(server);
  for (HWND window : windows) {
    for (const auto& spelling : tolvane::testing::spellingsOf(window)) {
      for (const std::string& text : texts)
        arguments += " " + number(spelling.window) + " " + quoted(text);
    }
  }
  return arguments;
}

}  // namespace tolvane::testing
