// The class factory of the Torvix Player. One static instance per process; its references and LockServer calls
// count as server locks, so the DLL stays loaded while a client holds it. Safe from any thread.
#pragma once

#include <unknwn.h>
#include <windows.h>

class TorvixClassFactory final : public IClassFactory {
 public:
  static TorvixClassFactory& instance();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // Creates a new Torvix Player; aggregation is not supported.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  TorvixClassFactory() = default;
};
