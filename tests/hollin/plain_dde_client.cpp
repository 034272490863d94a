// The plain DDEML client.
#include "plain_dde_client.h"

#include <windows.h>
// ddeml.h builds on the types of windows.h.
#include <ddeml.h>

namespace hollin_test {

bool plainDdeRequest(const std::string& service, const std::string& topic,
                     const std::string& item) {
  DWORD id = 0;
  if (DdeInitializeA(&id, nullptr, APPCMD_CLIENTONLY | CBF_SKIP_ALLNOTIFICATIONS, 0) !=
      DMLERR_NO_ERROR)
    return false;
  bool answered = false;
  HSZ serviceName = DdeCreateStringHandleA(id, service.c_str(), CP_WINANSI);
  HSZ topicName = DdeCreateStringHandleA(id, topic.c_str(), CP_WINANSI);
  if (HCONV conv = DdeConnect(id, serviceName, topicName, nullptr)) {
    HSZ itemName = DdeCreateStringHandleA(id, item.c_str(), CP_WINANSI);
    if (HDDEDATA data = DdeClientTransaction(nullptr, 0, conv, itemName, CF_TEXT, XTYP_REQUEST,
                                             60000, nullptr)) {
      answered = true;
      DdeFreeDataHandle(data);
    }
    DdeFreeStringHandle(id, itemName);
    DdeDisconnect(conv);
  }
  DdeFreeStringHandle(id, topicName);
  DdeFreeStringHandle(id, serviceName);
  DdeUninitialize(id);
  return answered;
}

}  // namespace hollin_test
