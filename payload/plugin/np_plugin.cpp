// The Torvix Viewer plug-in for Netscape: the entry points and instance callbacks of the sample product. It accepts
// scene streams and discards their bytes; it draws nothing.
#include <new>

#include "payload/plugin/np_plugin_api.h"

namespace {

// The browser's own table, borrowed from a successful NP_Initialize until NP_Shutdown and never
// freed here.
const NPNetscapeFuncs* g_browser = nullptr;

// Per-instance state: how many bytes of scene data arrived, which is all the sample keeps.
struct Instance {
  int32_t received = 0;
};

NPError newInstance(const char*, NPP instance, uint16_t, int16_t, char*[], char*[], NPSavedData*) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  // The browser calls this through a plain C table, so running out of memory has to come back as
  // an error code and not as an exception.
  Instance* state = new (std::nothrow) Instance;
  if (state == nullptr) return NPERR_OUT_OF_MEMORY_ERROR;
  instance->pdata = state;
  return NPERR_NO_ERROR;
}

NPError destroyInstance(NPP instance, NPSavedData** save) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  delete static_cast<Instance*>(instance->pdata);
  // With the pointer cleared, a late write finds no state to touch and a second destroy deletes
  // null, which does nothing.
  instance->pdata = nullptr;
  // Tells the browser that there is no saved data to keep for a later instance.
  if (save != nullptr) *save = nullptr;
  return NPERR_NO_ERROR;
}

NPError setWindow(NPP instance, NPWindow*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
}

NPError newStream(NPP instance, const char*, NPStream*, BOOL, uint16_t* stype) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  // Asks for the data in pieces through write as it arrives, not as a finished file.
  if (stype != nullptr) *stype = NP_NORMAL;
  return NPERR_NO_ERROR;
}

NPError destroyStream(NPP instance, NPStream*, NPError) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
}

void streamAsFile(NPP, NPStream*, const char*) {}

// Any positive count lets the browser send data now; zero would make it wait and ask again.
int32_t writeReady(NPP, NPStream*) { return 0x0FFFFFFF; }

int32_t write(NPP instance, NPStream*, int32_t, int32_t len, void*) {
  if (instance != nullptr && instance->pdata != nullptr && len > 0) {
    static_cast<Instance*>(instance->pdata)->received += len;
  }
  // Claims the whole piece, even without an instance. A smaller count would make the browser offer
  // the rest again, and a negative one would signal an error.
  return len;
}

void print(NPP, NPPrint*) {}

int16_t handleEvent(NPP, void*) { return 0; }

void urlNotify(NPP, const char*, NPError, void*) {}

NPError getValue(NPP, int, void*) { return NPERR_GENERIC_ERROR; }

NPError setValue(NPP, int, void*) { return NPERR_GENERIC_ERROR; }

}  // namespace

extern "C" {

NPError WINAPI NP_GetEntryPoints(NPPluginFuncs* funcs) {
  // The caller states in size how much room its table has, so this check must come before the
  // first write to it; a larger table is accepted.
  if (funcs == nullptr || funcs->size < sizeof(NPPluginFuncs)) return NPERR_INVALID_FUNCTABLE_ERROR;
  funcs->size = sizeof(NPPluginFuncs);
  funcs->version = (kNpVersionMajor << 8) | kNpVersionMinor;
  funcs->newp = newInstance;
  funcs->destroy = destroyInstance;
  funcs->setwindow = setWindow;
  funcs->newstream = newStream;
  funcs->destroystream = destroyStream;
  funcs->asfile = streamAsFile;
  funcs->writeready = writeReady;
  funcs->write = write;
  funcs->print = print;
  funcs->event = handleEvent;
  funcs->urlnotify = urlNotify;
  funcs->javaClass = nullptr;
  funcs->getvalue = getValue;
  funcs->setvalue = setValue;
  return NPERR_NO_ERROR;
}

// Only the high byte of the version, the major number, decides: 0x0013 gives 0 and is accepted,
// 0x0100 gives 1 and is refused. A refused call leaves g_browser as it was.
NPError WINAPI NP_Initialize(NPNetscapeFuncs* browserFuncs) {
  if (browserFuncs == nullptr) return NPERR_INVALID_FUNCTABLE_ERROR;
  // A browser of another major version lays its table out differently.
  if ((browserFuncs->version >> 8) > kNpVersionMajor) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  g_browser = browserFuncs;
  return NPERR_NO_ERROR;
}

NPError WINAPI NP_Shutdown() {
  g_browser = nullptr;
  return NPERR_NO_ERROR;
}

}  // extern "C"
