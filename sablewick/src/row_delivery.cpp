// One fetched row as text or as a host list or record.
#include "row_delivery.h"

#include <utility>

namespace sablewick {

bool deliverRow(const HostSession& session, const RowDestination& to, std::vector<Column>& columns,
                std::uint32_t rowMinimum) {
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
  }
  if (text) {
    to.text.collect(to.request.rowSeparator);
    return true;
  }
  // addListItem answers nothing either: the row's size tells whether every
  // value went in (one call a row; the rows themselves are counted once, at
  // the end, by the procedure).
  std::uint32_t values = 0;
  session.host->getListSize(session.root, &row.get(), &values);
  if (values < rowMinimum) return false;
  session.host->addListItem(session.root, to.resultList, nullptr, &row.get());
  if (to.rowsAdded) ++*to.rowsAdded;
  return true;
}

}  // namespace sablewick
