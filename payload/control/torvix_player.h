// The Torvix Player object: IUnknown and the dispatch interface ITorvixP, reference counted. Created by the class
// factory; it deletes itself at its last Release. Apartment-threaded: used from the thread that created it.
#pragma once

#include "payload/control/i_torvix_p.h"

class TorvixPlayer final : public ITorvixP {
 public:
  TorvixPlayer();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IDispatch. There is no type library, so type information is not offered; names and calls are resolved here.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* argError) override;

  // ITorvixP
  HRESULT STDMETHODCALLTYPE get_Version(BSTR* version) override;

 private:
  ~TorvixPlayer();

  volatile LONG references = 1;
};
