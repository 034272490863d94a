// The owner types of owners/: every way a value leaves an owner frees it
// exactly once, and an out-parameter never overwrites a live value.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <thread>
#include <vector>

#include "owners/com.h"
#include "owners/com_object.h"
#include "owners/kernel.h"

namespace {

std::vector<int> gClosed;  // values Close was called with, in order
void recordClose(int value) { gClosed.push_back(value); }
using UniqueInt = owners::UniqueAny<int, recordClose, -1>;

class UniqueAnyTest : public ::testing::Test {
 protected:
  void SetUp() override { gClosed.clear(); }
};

TEST_F(UniqueAnyTest, EveryValueIsClosedOnceWhateverWayItLeaves) {
  {
    UniqueInt a(1);
    a.reset(2);                 // 1 goes
    *a.put() = 3;               // 2 goes before the slot is lent
    UniqueInt b(std::move(a));  // 3 moves on, a is empty
    EXPECT_FALSE(a);
    UniqueInt c(4);
    c = std::move(b);  // 4 goes, 3 moves on
    EXPECT_EQ(3, c.get());
    UniqueInt d(5);
    EXPECT_EQ(5, d.handOver());  // given up: not closed
    EXPECT_FALSE(d);
  }  // 3 goes with c
  EXPECT_EQ((std::vector<int>{1, 2, 4, 3}), gClosed);
}

TEST_F(UniqueAnyTest, TheEmptyValueIsNeverClosed) {
  {
    UniqueInt empty;
    EXPECT_EQ(-1, empty.get());
    *empty.put() = -1;  // an out-parameter that produced nothing
    UniqueInt zero(0);  // 0 is a value when the empty value is -1
  }
  EXPECT_EQ((std::vector<int>{0}), gClosed);
}

void closeFailing(int value) {
  gClosed.push_back(value);
  ::SetLastError(ERROR_INVALID_HANDLE);  // as a close that fails would
}
using UniqueFailingClose = owners::UniqueAny<int, closeFailing, -1>;

TEST_F(UniqueAnyTest, FreeingKeepsTheThreadsLastError) {
  UniqueFailingClose a(1);
  ::SetLastError(ERROR_FILE_NOT_FOUND);  // the error of the caller's failed call
  a.reset(2);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
  {
    UniqueFailingClose b(std::move(a));
    ::SetLastError(ERROR_ACCESS_DENIED);
  }  // 2 goes with b
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), ::GetLastError());
  EXPECT_EQ((std::vector<int>{1, 2}), gClosed);
}

TEST(KernelOwners, HandleConventionsHaveTheirOwnNone) {
  // CreateFile's none is INVALID_HANDLE_VALUE: a failed open is empty, and
  // the error of the open is still there to read.
  owners::UniqueFileHandle missing(::CreateFileA("C:\\no such folder\\no such file", GENERIC_READ,
                                                 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(missing);
  EXPECT_EQ(INVALID_HANDLE_VALUE, owners::UniqueFileHandle().get());
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), ::GetLastError());
  EXPECT_EQ(nullptr, owners::UniqueKernelHandle().get());

  HANDLE seen = nullptr;
  {
    owners::UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    ASSERT_TRUE(snapshot);
    seen = snapshot.get();
    DWORD flags = 0;
    EXPECT_TRUE(::GetHandleInformation(seen, &flags));
  }
  DWORD flags = 0;
  EXPECT_FALSE(::GetHandleInformation(seen, &flags)) << "the snapshot was not closed";
}

TEST(KernelOwners, PointerOwnersMeetNullptr) {
  owners::UniqueLocal<char> none = nullptr;
  EXPECT_TRUE(none == nullptr);
  owners::UniqueLocal<char> some(static_cast<char*>(::LocalAlloc(LMEM_FIXED, 4)));
  EXPECT_TRUE(some != nullptr);
}

// A COM class on the shared IUnknown, with a chained interface.
class Window final
    : public owners::ComObject<owners::Chain<IOleInPlaceSite, IOleWindow>, IDispatch> {
 public:
  explicit Window(bool* gone) noexcept : gone_(gone) {}
  STDMETHODIMP GetWindow(HWND*) override { return E_NOTIMPL; }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame**, IOleInPlaceUIWindow**, LPRECT, LPRECT,
                                LPOLEINPLACEFRAMEINFO) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return S_OK; }
  STDMETHODIMP DeactivateAndUndo() override { return S_OK; }
  STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    return E_NOTIMPL;
  }

 private:
  ~Window() override { *gone_ = true; }
  bool* gone_;
};

TEST(ComObject, AnswersItsInterfacesAndCountsOneReferenceForAll) {
  bool gone = false;
  Window* window = new Window(&gone);  // count 1: this test's
  IOleInPlaceSite* const site = window;
  struct Case {
    const char* what;
    REFIID iid;
    void* part;  // the part handed out, or null for E_NOINTERFACE
  };
  const Case cases[] = {
      {"IUnknown is the first interface's", IID_IUnknown, static_cast<IUnknown*>(site)},
      {"a listed interface", IID_IOleInPlaceSite, site},
      {"a base through its chain", IID_IOleWindow, static_cast<IOleWindow*>(site)},
      {"the second interface", IID_IDispatch, static_cast<IDispatch*>(window)},
      {"an interface not listed", IID_IOleClientSite, nullptr},
  };
  ULONG expected = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* out = reinterpret_cast<void*>(0x1);  // overwritten on every path
    EXPECT_EQ(c.part ? S_OK : E_NOINTERFACE, window->QueryInterface(c.iid, &out));
    EXPECT_EQ(c.part, out);
    if (c.part) ++expected;
    EXPECT_EQ(expected + 1, window->AddRef());
    EXPECT_EQ(expected, window->Release());
  }
  EXPECT_EQ(E_POINTER, window->QueryInterface(IID_IUnknown, nullptr));
  for (; expected > 1; --expected) static_cast<IDispatch*>(window)->Release();
  EXPECT_FALSE(gone);
  EXPECT_EQ(0u, site->Release());
  EXPECT_TRUE(gone) << "the last Release must delete the object";
}

TEST(ComOwners, BstrPutFreesTheOldStringFirst) {
  owners::UniqueBstr text(::SysAllocString(L"old"));
  BSTR* slot = text.put();
  EXPECT_EQ(nullptr, *slot) << "the slot lent must be empty";
  *slot = ::SysAllocString(L"new");
  EXPECT_STREQ(L"new", text.get());
}

TEST(ComOwners, VariantPutClearsTheOldValue) {
  owners::UniqueVariant value;
  VARIANT* v = value.put();
  V_VT(v) = VT_BSTR;
  V_BSTR(v) = ::SysAllocString(L"held");
  v = value.put();
  EXPECT_EQ(VT_EMPTY, V_VT(v));
}

TEST(ComOwners, SafeArrayAccessGivesBackOnlyWhatItGot) {
  owners::UniqueSafeArray array(::SafeArrayCreateVector(VT_I4, 0, 2));
  ASSERT_TRUE(array);
  {
    owners::SafeArrayAccess access(array.get());
    ASSERT_NE(nullptr, access.get());
    static_cast<LONG*>(access.get())[1] = 7;
    EXPECT_EQ(1u, array.get()->cLocks);
  }
  EXPECT_EQ(0u, array.get()->cLocks);
  owners::SafeArrayAccess none(nullptr);
  EXPECT_EQ(nullptr, none.get());
}

TEST(ComOwners, ApartmentsUndoEveryInitialisationThatSucceeded) {
  HRESULT inner = E_FAIL, outer = E_FAIL, afterwards = E_FAIL;
  std::thread([&] {  // a thread of its own: the test's thread keeps its apartment
    {
      const owners::ComApartment first;
      const owners::ComApartment second;  // S_FALSE: counted, and undone too
      outer = first.result();
      inner = second.result();
    }
    // Nothing is left of the single-threaded apartment: the thread may join
    // the multithreaded one.
    afterwards = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(afterwards)) ::CoUninitialize();
  })
      .join();
  EXPECT_EQ(S_OK, outer);
  EXPECT_EQ(S_FALSE, inner);
  EXPECT_EQ(S_OK, afterwards);
}

TEST(KernelOwners, GlobalLockScopeUnlocksOnlyWhatItLocked) {
  const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_NE(nullptr, memory);
  {
    owners::GlobalLockScope lock(memory);
    ASSERT_NE(nullptr, lock.get());
    EXPECT_EQ(8u, lock.size());
  }
  // Still locked would leave a lock count; unlocked, the flags show none.
  EXPECT_EQ(0u, ::GlobalFlags(memory) & GMEM_LOCKCOUNT);
  {
    owners::GlobalLockScope none(nullptr);
    EXPECT_EQ(nullptr, none.get());
  }
  ::GlobalFree(memory);
}

TEST(KernelOwners, GlobalAtomReferenceGoesWithItsOwner) {
  ATOM atom = 0;
  {
    owners::UniqueGlobalAtom held(::GlobalAddAtomA("owners test atom"));
    ASSERT_TRUE(held);
    atom = held.get();
    EXPECT_EQ(atom, ::GlobalFindAtomA("owners test atom"));
  }
  EXPECT_EQ(0, ::GlobalFindAtomA("owners test atom"));
}

}  // namespace
