// The four entry points of the control's in-process server, and its DLL entry.
#include <olectl.h>
#include <windows.h>

#include "payload/control/i_torvix_p.h"
#include "payload/control/server_module.h"
#include "payload/control/server_registration.h"
#include "payload/control/torvix_class_factory.h"

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ServerModule::setInstance(instance);
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(rclsid, CLSID_TorvixPlayer)) return CLASS_E_CLASSNOTAVAILABLE;
  return TorvixClassFactory::instance().QueryInterface(riid, object);
}

STDAPI DllCanUnloadNow() { return ServerModule::canUnload() ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  char path[MAX_PATH];
  if (!ServerModule::path(path, sizeof path)) return SELFREG_E_CLASS;
  return ServerRegistration::registerServer(path) ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer() { return ServerRegistration::unregisterServer() ? S_OK : SELFREG_E_CLASS; }

}  // extern "C"
