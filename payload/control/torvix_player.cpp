#include "payload/control/torvix_player.h"

#include "payload/control/server_module.h"
#include "payload_version.h"

namespace {

const wchar_t kVersionText[] = L"" TORVIX_VERSION_DOTS;
// The interface id callers of IDispatch pass (IID_NULL), here so that the DLL needs no table of the system's ids.
constexpr IID kNoInterface = {};

}  // namespace

TorvixPlayer::TorvixPlayer() { ServerModule::lock(); }

TorvixPlayer::~TorvixPlayer() { ServerModule::unlock(); }

HRESULT STDMETHODCALLTYPE TorvixPlayer::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IDispatch)) || IsEqualIID(riid, IID_ITorvixP)) {
    *object = static_cast<ITorvixP*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TorvixPlayer::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&references)); }

ULONG STDMETHODCALLTYPE TorvixPlayer::Release() {
  LONG left = InterlockedDecrement(&references);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE TorvixPlayer::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TorvixPlayer::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info != nullptr) *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT STDMETHODCALLTYPE TorvixPlayer::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!IsEqualIID(riid, kNoInterface)) return DISP_E_UNKNOWNINTERFACE;
  if (names == nullptr || ids == nullptr) return E_POINTER;
  if (count == 0) return E_INVALIDARG;
  // Names after the first would be argument names; the only member takes none.
  HRESULT result = S_OK;
  for (UINT i = 0; i < count; ++i) {
    if (i == 0 && names[0] != nullptr && lstrcmpiW(names[0], L"Version") == 0) {
      ids[0] = kDispIdVersion;
    } else {
      ids[i] = DISPID_UNKNOWN;
      result = DISP_E_UNKNOWNNAME;
    }
  }
  return result;
}

HRESULT STDMETHODCALLTYPE TorvixPlayer::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                               VARIANT* result, EXCEPINFO*, UINT*) {
  if (!IsEqualIID(riid, kNoInterface)) return DISP_E_UNKNOWNINTERFACE;
  if (id != kDispIdVersion) return DISP_E_MEMBERNOTFOUND;
  // Script engines ask for a property as a get, often with the method flag set beside it.
  if (!(flags & DISPATCH_PROPERTYGET) && flags != DISPATCH_METHOD) return DISP_E_MEMBERNOTFOUND;
  if (params != nullptr && (params->cArgs != 0 || params->cNamedArgs != 0)) return DISP_E_BADPARAMCOUNT;
  BSTR version = nullptr;
  HRESULT hr = get_Version(&version);
  if (FAILED(hr)) return hr;
  if (result == nullptr) {
    SysFreeString(version);
    return S_OK;
  }
  VariantInit(result);
  V_VT(result) = VT_BSTR;
  V_BSTR(result) = version;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TorvixPlayer::get_Version(BSTR* version) {
  if (version == nullptr) return E_POINTER;
  *version = SysAllocString(kVersionText);
  return *version != nullptr ? S_OK : E_OUTOFMEMORY;
}
