// The Windows Script Control's dual interfaces, declared from their
// published vtable layout (no type library or SDK header is used). Only the
// slots quillet calls matter, but every slot is declared so the offsets
// match the component.
#pragma once

#include <oaidl.h>

namespace quillet {

// {0E59F1D5-1FBE-11D0-8FF2-00A0D10038BC}
inline constexpr CLSID kScriptControlClsid = {
    0x0E59F1D5, 0x1FBE, 0x11D0, {0x8F, 0xF2, 0x00, 0xA0, 0xD1, 0x00, 0x38, 0xBC}};
// {0E59F1D3-1FBE-11D0-8FF2-00A0D10038BC}
inline constexpr IID kScriptControlIid = {
    0x0E59F1D3, 0x1FBE, 0x11D0, {0x8F, 0xF2, 0x00, 0xA0, 0xD1, 0x00, 0x38, 0xBC}};
// {70841C78-067D-11D0-95D8-00A02463AB28}
inline constexpr IID kScriptErrorIid = {
    0x70841C78, 0x067D, 0x11D0, {0x95, 0xD8, 0x00, 0xA0, 0x24, 0x63, 0xAB, 0x28}};

// Fetched through get_Error when a run fails with a described error; the error text is built from
// get_Number, get_Source and get_Line, in that order. The run releases this reference before the
// control's own.
struct IScriptError : public IDispatch {
  // The error text prints this as a signed decimal, so a code with its high bit set shows as
  // negative: 0x800A000B reads -2146828277.
  virtual HRESULT STDMETHODCALLTYPE get_Number(LONG* number) = 0;
  // The caller owns the returned BSTR and must free it; a null one adds nothing to the error text.
  virtual HRESULT STDMETHODCALLTYPE get_Source(BSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Description(BSTR* description) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HelpFile(BSTR* helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HelpContext(LONG* context) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Text(BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Line(LONG* line) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Column(LONG* column) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
};

// A run calls put_Language, put_UseSafeSubset, put_AllowUI, AddCode, AddObject when the host
// object was found, then Run. The first failing HRESULT ends the sequence.
struct IScriptControl : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Language(BSTR* language) = 0;
  // Must come before AddCode, because the language selects the engine that parses the code.
  virtual HRESULT STDMETHODCALLTYPE put_Language(BSTR language) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_State(LONG* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_State(LONG state) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_SitehWnd(LONG hwnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SitehWnd(LONG* hwnd) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Timeout(LONG* milliseconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Timeout(LONG milliseconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AllowUI(VARIANT_BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowUI(VARIANT_BOOL allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_UseSafeSubset(VARIANT_BOOL* safe) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UseSafeSubset(VARIANT_BOOL safe) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Modules(IDispatch** modules) = 0;
  // Success with a null pointer is tolerated: the error text then leaves out number, source and
  // line.
  virtual HRESULT STDMETHODCALLTYPE get_Error(IScriptError** error) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CodeObject(IDispatch** code) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Procedures(IDispatch** procedures) = 0;
  virtual HRESULT STDMETHODCALLTYPE _AboutBox() = 0;
  // With addMembers false, scripts reach the object's members only through its name, not as
  // globals.
  virtual HRESULT STDMETHODCALLTYPE AddObject(BSTR name, IDispatch* object,
                                              VARIANT_BOOL addMembers) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  // Top-level statements execute here, before AddObject, so they cannot use the host object, and
  // their errors surface before Run.
  virtual HRESULT STDMETHODCALLTYPE AddCode(BSTR code) = 0;
  virtual HRESULT STDMETHODCALLTYPE Eval(BSTR expression, VARIANT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteStatement(BSTR command) = 0;
  // Takes the address of the array pointer; an empty argument list is passed as a zero-element
  // array, not as null.
  virtual HRESULT STDMETHODCALLTYPE Run(BSTR procedureName, SAFEARRAY** parameters,
                                        VARIANT* result) = 0;
};

}  // namespace quillet
