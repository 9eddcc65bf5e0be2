// The browser plug-in calling convention as this library implements it: the entry points the browser looks up by
// name and the two function tables exchanged through them. Plain data shared by the library and its tests; no state.
#pragma once

#include <windows.h>

#include <cstdint>

typedef int16_t NPError;

enum : NPError {
  NPERR_NO_ERROR = 0,
  NPERR_GENERIC_ERROR = 1,
  NPERR_INVALID_INSTANCE_ERROR = 2,
  NPERR_INVALID_FUNCTABLE_ERROR = 3,
  NPERR_MODULE_LOAD_FAILED_ERROR = 4,
  NPERR_OUT_OF_MEMORY_ERROR = 5,
  NPERR_INVALID_PLUGIN_ERROR = 6,
  NPERR_INVALID_PLUGIN_DIR_ERROR = 7,
  NPERR_INCOMPATIBLE_VERSION_ERROR = 8,
  NPERR_INVALID_PARAM = 9,
};

// Version of the tables this library fills: major 0, minor 11 (the level that has URL notification and values).
constexpr uint16_t kNpVersionMajor = 0;
constexpr uint16_t kNpVersionMinor = 11;

constexpr uint16_t NP_NORMAL = 1;

struct NPP_t {
  void* pdata;  // the plug-in's instance data
  void* ndata;  // the browser's
};
typedef NPP_t* NPP;

struct NPStream {
  void* pdata;
  void* ndata;
  const char* url;
  uint32_t end;
  uint32_t lastmodified;
  void* notifyData;
};

struct NPSavedData {
  int32_t len;
  void* buf;
};

struct NPWindow;
struct NPPrint;

// Functions the plug-in gives the browser (plain C calling convention).
struct NPPluginFuncs {
  uint16_t size;
  uint16_t version;
  NPError (*newp)(const char* type, NPP instance, uint16_t mode, int16_t argc, char* argn[], char* argv[],
                  NPSavedData* saved);
  NPError (*destroy)(NPP instance, NPSavedData** save);
  NPError (*setwindow)(NPP instance, NPWindow* window);
  NPError (*newstream)(NPP instance, const char* type, NPStream* stream, BOOL seekable, uint16_t* stype);
  NPError (*destroystream)(NPP instance, NPStream* stream, NPError reason);
  void (*asfile)(NPP instance, NPStream* stream, const char* fname);
  int32_t (*writeready)(NPP instance, NPStream* stream);
  int32_t (*write)(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
  void (*print)(NPP instance, NPPrint* platformPrint);
  int16_t (*event)(NPP instance, void* event);
  void (*urlnotify)(NPP instance, const char* url, NPError reason, void* notifyData);
  void* javaClass;
  NPError (*getvalue)(NPP instance, int variable, void* value);
  NPError (*setvalue)(NPP instance, int variable, void* value);
};

// The browser's table as far as this library reads it: the header; the functions behind it are not called.
struct NPNetscapeFuncs {
  uint16_t size;
  uint16_t version;
};

// Entry points, exported undecorated with the system calling convention.
typedef NPError(WINAPI* NP_GetEntryPointsFunc)(NPPluginFuncs* pluginFuncs);
typedef NPError(WINAPI* NP_InitializeFunc)(NPNetscapeFuncs* browserFuncs);
typedef NPError(WINAPI* NP_ShutdownFunc)();
