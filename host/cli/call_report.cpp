// One call of vessory.exe: cells, the call under a dialog closer, the report.
#include "call_report.h"

#include <optional>

#include "data_output.h"
#include "exit_codes.h"
#include "vessory/dialog_closer.h"

using namespace vessory;

namespace vessory_cli {

namespace {

// A cell as "PATH = value"; a table as its cells, one line each.
void show(Host& host, const std::string& path, const RunOptions& options, OutputForm form,
          std::vector<std::string>& problems) {
  // The cell lookup comes first, and only a path that is no cell is tried as a table. A path that
  // yields no items either way prints as missing.
  if (const auto c = host.cell(path)) {
    emit(form, path + " = " + describeValue(host, *c, options, problems) + "\n");
    return;
  }
  const auto items = host.tableItems(path);
  if (items.empty()) {
    emit(form, path + " = (missing)\n");
    return;
  }
  // Each name goes through show again, so nested tables unfold down to their cells. An empty path
  // adds no dot: item "a" prints as "a", not ".a".
  for (const auto& name : items)
    show(host, path.empty() ? name : path + "." + name, options, form, problems);
}

// {error} counts only at the start of a line, after CR or LF, and COM ERROR! only at the very end.
// So "ok\r{error} 5" is an error text and "see {error}" is not.
bool isErrorText(const std::string& text) {
  const std::string comError = "COM ERROR!";
  if (text.rfind("{error}", 0) == 0 || text.find("\n{error}") != std::string::npos ||
      text.find("\r{error}") != std::string::npos)
    return true;
  // The size test must come first: for a 3-byte text, 3 - 10 would wrap as an unsigned value and
  // compare would throw out_of_range.
  return text.size() >= comError.size() &&
         text.compare(text.size() - comError.size(), comError.size(), comError) == 0;
}

// Whether a list result ends in an error text, where sablewick puts its
// "{error}" line (values inside the rows are data, whatever they hold).
bool endsInErrorText(const Host& host, ValueHandle list) {
  const std::size_t n = host.itemCount(list);
  // The pattern has an opening quote because it is matched against the item's printed picture, not
  // its raw bytes. Testing n > 0 first keeps n - 1 from wrapping on an empty list.
  return n > 0 && host.describeItem(list, n - 1).rfind("\"{error}", 0) == 0;
}

// A list result item by item: a long result needs no text of its whole size.
void emitList(const Host& host, ValueHandle list, const RunOptions& options, OutputForm form,
              std::vector<std::string>& problems) {
  const bool record = host.isRecord(list);
  emit(form, record ? "{" : "[");
  if (options.dataForm == DataForm::summary) {
    for (std::size_t i = 0, n = host.itemCount(list); i < n; ++i)
      emit(form, (i ? ", " : "") + host.describeItem(list, i));
  } else {
    bool first = true;
    for (const ListEntry& e : host.itemsOf(list)) {
      emit(form, (first ? "" : ", ") + (record ? e.name + ": " : std::string()) +
                     describeValue(host, e.value, options, problems));
      first = false;
    }
  }
  emit(form, record ? "}\n" : "]\n");
}

}  // namespace

int runCall(const Library& lib, const CallSpec& call, const RunOptions& options, OutputForm form) {
  Host& host = Host::instance();
  for (const CellSetting& s : call.settings) {
    if (s.isLong)
      host.setLong(s.path, static_cast<std::int32_t>(s.number));
    else
      host.setText(s.path, s.text);
  }
  std::vector<ValueHandle> lists;
  const std::vector<Argument> args = makeArguments(host, call, lists);
  std::vector<std::string> dialogs;
  CallOutcome o;
  {
    // The block limits the watching to the call itself; closed() has to be read before the closer
    // goes out of scope.
    vessory::DialogCloser closer(options.dialogSeconds * 1000);
    o = lib.call(call.procedure, args);
    dialogs = closer.closed();
  }
  std::vector<std::string> problems = o.problems;
  bool failed = !o.ok();
  // Worked out once because both the printing and the final disposal depend on it. An L result
  // that is a handle but no list prints as an integer and is still disposed.
  const bool handleResult =
      o.ok() && (o.resultLetter == 'S' || o.resultLetter == 'L') && host.isHandle(o.resultValue);
  if (!o.ok()) {
    emit(form, "false: " + o.errorText + "\n");
  } else if (o.resultLetter == 'S' && handleResult) {
    const std::string text = host.bytesOf(o.resultValue);
    failed = isErrorText(text);
    emit(form, text + "\n");
  } else if (o.resultLetter == 'L' && host.isList(o.resultValue)) {
    failed = endsInErrorText(host, o.resultValue);
    emitList(host, o.resultValue, options, form, problems);
  } else {
    emit(form, std::to_string(static_cast<std::int32_t>(o.resultValue)) + "\n");
  }
  for (const auto& s : call.shows) show(host, s, options, form, problems);
  for (const auto& title : dialogs)
    emit(form, "dialog closed: \"" + title + "\" after " + std::to_string(options.dialogSeconds) +
                   " s (--dialog-timeout)\n");
  for (auto& p : host.takeProblems()) problems.push_back(std::move(p));
  for (const auto& p : problems) emit(form, "problem: " + p + "\n");
  std::fflush(stdout);
  if (handleResult) host.disposeHandle(o.resultValue);
  for (ValueHandle h : lists) host.disposeHandle(h);
  // Data files that could not be written count here too, since describeValue adds them to
  // problems. With a problem and a closed dialog, worseExit(1, 3) gives 1.
  int rc = problems.empty() ? kExitClean : kExitHostProblem;
  if (!dialogs.empty()) rc = worseExit(rc, kExitDialog);
  if (failed && options.failOnError) rc = worseExit(rc, kExitFailed);
  return rc;
}

}  // namespace vessory_cli
