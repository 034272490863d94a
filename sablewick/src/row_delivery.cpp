// One fetched row as text or as a host list or record.
#include "row_delivery.h"

#include <utility>

namespace sablewick {

bool deliverRow(const HostSession& session, const RowDestination& to,
                std::vector<Column>& columns) {
  const ResultForm form = to.request.form;
  const bool text = form == ResultForm::text;
  extension::UniqueValue row(session.host, session.root);
  if (!text) {
    // newList answers nothing: a row the host could not make has no handle.
    session.host->newList(session.root, row.put(), form == ResultForm::records);
    if (!extension::handedBack(row.get())) return false;
  }
  for (Column& c : columns) {
    const ColumnValue value = valueOf(c);
    if (text) {
      // A binary value goes in whole, zero bytes and all: the text has a
      // length, and a value cut at its first zero would be cut silently.
      to.text.collect(value.bytes);
      to.text.collect(to.request.columnSeparator);
      continue;
    }
    // A long value read straight into a handle of its own goes in that one.
    const extension::UniqueHandle own = std::move(c.ready);
    const HostValue item = own ? HostValue{value.binary ? kTypeData : kTypeText, own.get()}
                               : fillItem(session, value, c);
    if (!item.contents) return false;
    const bool named = form == ResultForm::records;
    session.host->addListItem(session.root, &row.get(), named ? &c.name : nullptr, &item);
    // addListItem answers nothing either: the row's size tells whether the
    // value went in.
    std::uint32_t values = 0;
    session.host->getListSize(session.root, &row.get(), &values);
    if (values < c.rowSizeAfter) return false;
  }
  if (text) {
    to.text.collect(to.request.rowSeparator);
    return !to.text.refused();
  }
  session.host->addListItem(session.root, to.resultList, nullptr, &row.get());
  if (!to.rowsAdded) return true;
  // The result list's size tells whether the host took the row: a host out
  // of memory refuses the list's growth silently, and every later row
  // would meet the same refusal.
  ++*to.rowsAdded;
  std::uint32_t rows = 0;
  session.host->getListSize(session.root, to.resultList, &rows);
  return rows == *to.rowsAdded;
}

}  // namespace sablewick
