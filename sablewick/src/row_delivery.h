// Handing one fetched row to the caller: into the attempt's text (form
// text) or as a new list or record appended to the result list.
#pragma once

#include <cstdint>
#include <vector>

#include "attempt_text.h"
#include "column_values.h"
#include "statement.h"

namespace sablewick {

struct RowDestination {
  const StatementRequest& request;  // the form and, for form text, the separators
  AttemptText& text;                // form text: the rows go here
  HostValue* resultList;            // forms lists and records: the rows go here
  std::uint32_t* rowsAdded;         // rows in resultList: grows by each row appended
};

// Gives the current values of the columns to the destination; false when
// the host could not make the row or a value, did not take a value into the
// row (Column::rowSizeAfter), or (rowsAdded given) the row into the result
// list. Nothing more is offered to the host after its first refusal.
bool deliverRow(const HostSession& session, const RowDestination& to, std::vector<Column>& columns);

}  // namespace sablewick
