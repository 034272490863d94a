// Execute and ReturnText: copy the parameters, run up to three attempts of
// the statement, and hand back a list (Execute) or the text (ReturnText).
#include <cstring>

#include "parameters.h"
#include "procedure_runner.h"
#include "procedures.h"
#include "statement.h"

namespace sablewick {

namespace {

struct StatementParameters {
  char dataSource[kNameField] = {};
  char userName[kNameField] = {};
  SecretText<kNameField> password;
  char form[32] = {};
  char columnSeparator[12] = {};
  char rowSeparator[12] = {};
  extension::ParamText statement;

  explicit StatementParameters(const ProcCallBlock* block) : statement(block, 3) {}

  // False, with the refusal in text, when a parameter does not fit. The form
  // is read only by Execute (ReturnText accepts anything there).
  bool read(const ProcCallBlock* block, const HostServices* host, ValueHandle text, bool withForm) {
    if (!statement.ok()) {
      extension::pushstringonhandle(host, "{error} Not enough memory for the statement.", text);
      return false;
    }
    if (withForm && !copyParameter(block, 4, form, "result form", host, text)) return false;
    return copyParameter(block, 0, dataSource, "data source name", host, text) &&
           copyParameter(block, 1, userName, "user name", host, text) &&
           copyParameter(block, 2, password, "password", host, text) &&
           copyParameter(block, 5, columnSeparator, "column separator", host, text) &&
           copyParameter(block, 6, rowSeparator, "row separator", host, text);
  }

  StatementRequest request(ResultForm resultForm) const {
    return StatementRequest{dataSource, userName,        password.text, statement.c_str(),
                            resultForm, columnSeparator, rowSeparator};
  }
};

bool parseForm(const char* form, ResultForm& out) {
  if (std::strcmp(form, "records") == 0)
    out = ResultForm::records;
  else if (std::strcmp(form, "lists") == 0)
    out = ResultForm::lists;
  else if (std::strcmp(form, "text") == 0)
    out = ResultForm::text;
  else
    return false;
  return true;
}

}  // namespace

HostBool runExecute(ProcCallBlock* block, const HostServices* host) {
  return runProcedure(block, host, [&](const HostSession& session, extension::UniqueHandle& text) {
    StatementParameters parameters(block);
    Delivery delivery;
    extension::UniqueValue& list = delivery.list.emplace(host, session.root);
    // newList answers nothing: a list the host could not make has no handle.
    host->newList(session.root, list.put(), 0);
    if (!extension::handedBack(list.get())) return Delivery{false, {}};
    ResultForm form = ResultForm::lists;
    std::uint32_t rows = 0;  // rows appended to the list
    if (parameters.read(block, host, text.get(), true)) {
      if (!parseForm(parameters.form, form)) {
        extension::pushstringonhandle(
            host, "{error} Unknown result form: use \"records\", \"lists\" or \"text\".",
            text.get());
      } else {
        const StatementRequest request = parameters.request(form);
        text = runAttempts(session, [&](ValueHandle attemptText) {
          return runStatement(session, request, attemptText, &list.get(), &rows);
        });
      }
    }
    // No text for an attempt (nothing ran then): the list is not the whole result.
    if (!text) return Delivery{false, {}};
    if (host->getHandleSize(text.get()) > 0) {
      const HostValue item{kTypeText, text.get()};
      host->addListItem(session.root, &list.get(), nullptr, &item);
      ++rows;
    }
    // addListItem answers nothing: the list's size tells whether every row
    // (and the text) went in.
    std::uint32_t size = 0;
    host->getListSize(session.root, &list.get(), &size);
    delivery.whole = size == rows;
    return delivery;
  });
}

HostBool runReturnText(ProcCallBlock* block, const HostServices* host) {
  return runProcedure(block, host, [&](const HostSession& session, extension::UniqueHandle& text) {
    StatementParameters parameters(block);
    if (parameters.read(block, host, text.get(), false)) {
      const StatementRequest request = parameters.request(ResultForm::text);
      text = runAttempts(session, [&](ValueHandle attemptText) {
        return runStatement(session, request, attemptText, nullptr);
      });
    }
    return Delivery{};
  });
}

}  // namespace sablewick
