// One IUnknown for the project's own COM classes: the class derives from
// ComObject with the interfaces it implements as template arguments, and
// writes only their own methods. QueryInterface answers each listed
// interface (and IUnknown, with the first), AddRef and Release keep one
// thread-safe count, and the last Release deletes the object.
//
//   class Sink final : public owners::ComObject<IDispatch> { ... };
//   class Site final : public owners::ComObject<IOleClientSite,
//       owners::Chain<IOleInPlaceSite, IOleWindow>, IDispatch> { ... };
#pragma once

#include <unknwn.h>
#include <windows.h>

#include <cassert>

namespace owners {

// A list entry for an interface that also answers for interfaces it derives
// from: Chain<IOleInPlaceFrame, IOleInPlaceUIWindow> implements the frame
// and hands out its frame part when asked for the UI window.
template <class Main, class... Bases>
struct Chain {};

namespace detail {

template <class Entry>
struct ComEntry {
  using Implemented = Entry;
  template <class Self>
  static void* answer(Self* self, REFIID iid) noexcept {
    return iid == __uuidof(Entry) ? static_cast<Entry*>(self) : nullptr;
  }
};

template <class Main, class... Bases>
struct ComEntry<Chain<Main, Bases...>> {
  using Implemented = Main;
  template <class Self>
  static void* answer(Self* self, REFIID iid) noexcept {
    Main* const main = static_cast<Main*>(self);
    if (iid == __uuidof(Main)) return main;
    void* found = nullptr;
    ((found = iid == __uuidof(Bases) ? static_cast<Bases*>(main) : nullptr) || ...);
    return found;
  }
};

template <class First, class... Rest>
struct FirstOf {
  using type = First;
};

}  // namespace detail

template <class... Entries>
class ComObject : public detail::ComEntry<Entries>::Implemented... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // Answers a reference on the part for iid (the first interface's for
  // IUnknown), or E_NOINTERFACE with *out null; E_POINTER for a null out.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    void* found = nullptr;
    if (iid == IID_IUnknown) {
      using First =
          typename detail::ComEntry<typename detail::FirstOf<Entries...>::type>::Implemented;
      found = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      ((found = detail::ComEntry<Entries>::answer(this, iid)) || ...);
    }
    *out = found;
    if (!found) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return static_cast<ULONG>(::InterlockedIncrement(&refs_));
  }
  // Gives up a reference the caller holds (never one more than were given).
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = ::InterlockedDecrement(&refs_);
    assert(left >= 0);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  ComObject() noexcept = default;  // count 1: the creator's reference
  virtual ~ComObject() = default;  // only through Release

 private:
  LONG refs_ = 1;
};

}  // namespace owners
