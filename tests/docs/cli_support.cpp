// Starting programs for the cli cases and checking their answers.
#include "cli_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "owners/kernel.h"

namespace cli_test {
namespace {

// ReadFile fails once the pipe is empty and its last writing handle is closed, and that ends the
// loop. A copy of the writing end left open would keep the read waiting.
std::string drain(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  return bytes;
}

}  // namespace

std::string quoted(const std::string& arg) {
  // An empty argument must go on to the quotes: left bare it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string q = "\"";
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Only backslashes that meet a quote are multiplied: in a\"b one is pending, so 2 * 1 + 1 = 3
    // go before the quote, while a\b c keeps its single one.
    q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    q += c;
  }
  q.append(2 * slashes, '\\');
  return q + "\"";
}

Outcome run(const std::string& program, const std::vector<std::string>& args, DWORD waitMs) {
  Outcome run;
  std::string line = program;
  for (const auto& a : args) line += " " + quoted(a);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  owners::UniqueKernelHandle outRead, outWrite, errRead, errWrite;
  EXPECT_TRUE(CreatePipe(outRead.put(), outWrite.put(), &inherit, 0));
  EXPECT_TRUE(CreatePipe(errRead.put(), errWrite.put(), &inherit, 0));
  // The pipes are made with both ends inheritable, because the child needs the writing ends. The
  // reading ends stay with this process, so their flag is cleared before the child starts.
  SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = outWrite.get();
  start.hStdError = errWrite.get();
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &process)) {
    ADD_FAILURE() << "cannot start " << line << " (error " << GetLastError() << ")";
    return run;
  }
  const owners::UniqueKernelHandle child(process.hProcess), thread(process.hThread);
  // Only the child holds the writing ends now: the reads end with it.
  outWrite.reset();
  errWrite.reset();
  // Both pipes are read at the same time. Reading one to its end first could hang: the child would
  // block on the other pipe once its buffer is full.
  std::thread errors([&] { run.err = drain(errRead.get()); });
  run.out = drain(outRead.get());
  errors.join();
  const DWORD waited = WaitForSingleObject(process.hProcess, waitMs);
  EXPECT_EQ(WAIT_OBJECT_0, waited) << line;
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  return run;
}

Outcome vessory(const std::vector<std::string>& args) { return run("vessory.exe", args); }

std::string tempFile(const std::string& name, const std::string& bytes) {
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  // GetTempPathA ends the folder with a backslash, so the name follows directly.
  const std::string path = std::string(folder) + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

void check(const Case& c) {
  SCOPED_TRACE(c.what);
  const Outcome r = vessory(c.args);
  EXPECT_EQ(c.exitCode, r.exitCode) << r.out << r.err;
  EXPECT_EQ(c.out, r.out);
  EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
}

std::string unixPath(const std::string& windowsPath) {
  using Convert = char*(__cdecl*)(const wchar_t*);
  // Looked up at run time, since Windows' own kernel32.dll lacks this export and linking to it
  // would fail there.
  const auto convert =
      owners::exportOf<Convert>(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  if (!convert) return "";
  wchar_t wide[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide, MAX_PATH);
  char* unix = convert(wide);
  if (!unix) return "";
  std::string out = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

}  // namespace cli_test
