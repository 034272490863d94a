// Text, list and value conversions between the host and OLE Automation.
#include "conversion.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "com_error.h"

namespace quillet {

using owners::UniqueVariant;

namespace {
[[noreturn]] void raiseLastError() {
  const DWORD e = ::GetLastError();
  raiseComError(e ? HRESULT_FROM_WIN32(e) : E_FAIL);
}
}  // namespace

UniqueBstr ansiToBstr(const char* text) {
  // Units including the terminator.
  const int units = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (units <= 0) raiseLastError();
  UniqueBstr wide(::SysAllocStringLen(nullptr, static_cast<UINT>(units - 1)));
  if (!wide.get()) raiseComError(E_OUTOFMEMORY);
  if (::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.get(), units) <= 0) raiseLastError();
  return wide;
}

std::string bstrToAnsi(BSTR text) {
  if (!text) return {};
  const UINT units = ::SysStringLen(text);
  // Two bytes per UTF-16 unit plus two: the widest an ANSI (DBCS) code page needs.
  std::vector<char> bytes(2 * static_cast<std::size_t>(units) + 2, '\0');
  if (::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(units) + 1, bytes.data(),
                            static_cast<int>(bytes.size()), nullptr, nullptr) <= 0)
    raiseLastError();
  return std::string(bytes.data());
}

UniqueBstr getbstrparameter(const ProcCallBlock* block, int index) {
  extension::ParamText text(block, index);
  if (!text.ok()) raiseComError(E_OUTOFMEMORY);
  return ansiToBstr(text.c_str());
}

UniqueBstr getbstrlistitem(const HostServices* host, RootRef root, const HostValue& list,
                           std::uint32_t number) {
  HostValue item{0, 0};
  // What getListItem and coerceValue answer is not looked at (a host may
  // answer 0 after filling the item): the item's type and contents decide.
  // An item the host did not hand back (no type, or no handle for a text,
  // a list or data: out of memory) is one the script was not given: the run
  // cannot go on. One the host cannot coerce (its type stays) keeps its
  // place in the arguments as "": there are no characters to lock.
  host->getListItem(root, &list, number, nullptr, &item);
  if (!extension::handedBack(item)) throw HostFailure{};
  if (item.typeCode != kTypeText) {
    host->coerceValue(&item, kTypeText);
    if (item.typeCode == kTypeText && !extension::handedBack(item)) throw HostFailure{};
  }
  if (item.typeCode != kTypeText) return ansiToBstr("");
  std::string characters;
  {
    extension::HandleLock lock(host, item.contents);
    // A text the host gave but cannot show is not an empty argument.
    if (!lock.bytes()) throw HostFailure{};
    const std::uint32_t size = host->getHandleSize(item.contents);
    characters.assign(lock.bytes(), ::strnlen(lock.bytes(), size));
  }
  return ansiToBstr(characters.c_str());
}

UniqueSafeArray listtosafearray(const HostServices* host, RootRef root, const HostValue& list) {
  std::uint32_t count = 0;
  host->getListSize(root, &list, &count);
  const ULONG n = static_cast<std::int32_t>(count) < 1 ? 0 : count;
  UniqueSafeArray array(::SafeArrayCreateVector(VT_VARIANT, 0, n));
  if (!array.get()) raiseComError(E_OUTOFMEMORY);
  for (ULONG k = 1; k <= n; ++k) {
    UniqueBstr text = getbstrlistitem(host, root, list, k);
    UniqueVariant element;
    VARIANT* v = element.put();
    V_VT(v) = VT_BSTR;
    V_BSTR(v) = ::SysAllocStringLen(text.get(), ::SysStringLen(text.get()));
    if (!V_BSTR(v)) raiseComError(E_OUTOFMEMORY);
    LONG index = static_cast<LONG>(k - 1);
    // SafeArrayPutElement copies the VARIANT; element frees our copy.
    const HRESULT hr = ::SafeArrayPutElement(array.get(), &index, v);
    if (FAILED(hr)) raiseComError(hr);
  }
  return array;
}

std::string varianttotext(const VARIANT& value) {
  if (V_VT(&value) == VT_BSTR) return bstrToAnsi(V_BSTR(&value));
  UniqueVariant text;
  const HRESULT hr = ::VariantChangeType(text.put(), const_cast<VARIANT*>(&value), 0, VT_BSTR);
  if (FAILED(hr)) raiseComError(hr);
  return bstrToAnsi(V_BSTR(&text.get()));
}

}  // namespace quillet
