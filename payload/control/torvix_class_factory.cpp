#include "payload/control/torvix_class_factory.h"

#include <new>

#include "payload/control/server_module.h"
#include "payload/control/torvix_player.h"

TorvixClassFactory& TorvixClassFactory::instance() {
  static TorvixClassFactory factory;
  return factory;
}

HRESULT STDMETHODCALLTYPE TorvixClassFactory::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IClassFactory))) {
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The factory is never deleted; its references only keep the module loaded.
ULONG STDMETHODCALLTYPE TorvixClassFactory::AddRef() {
  ServerModule::lock();
  // Not a real count; it is non-zero because the factory outlives its references.
  return 2;
}

ULONG STDMETHODCALLTYPE TorvixClassFactory::Release() {
  ServerModule::unlock();
  return 1;
}

HRESULT STDMETHODCALLTYPE TorvixClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Checked before anything is created, so a refusal has nothing to free.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  TorvixPlayer* player = new (std::nothrow) TorvixPlayer;
  if (player == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = player->QueryInterface(riid, object);
  player->Release();  // the creation reference; a failed query leaves none and frees the object
  return hr;
}

HRESULT STDMETHODCALLTYPE TorvixClassFactory::LockServer(BOOL lock) {
  // Calls must be paired, since each adds to or takes from the shared count.
  if (lock) {
    ServerModule::lock();
  } else {
    ServerModule::unlock();
  }
  return S_OK;
}
