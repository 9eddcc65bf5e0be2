// The control's registration: one table of rows walked by one loop.
#include "iexplorer/ie_registration.h"

#include <cstring>

#include "iexplorer/ie_names.h"
#include "shell/path_text.h"
#include "shell/registry_key.h"
#include "shell/text_format.h"

namespace {

// Writes the control's class, type library, download unit, shared-file and interface entries from
// one constant table. A row names a root, a key and up to two values; its texts are fixed strings
// or tags that are turned into this install's paths and date while the table is walked. The walk
// settles the short path first, then takes the rows in order, creating a key, writing its values
// and closing it before the next. It ends at the first key that can't be created or text that
// doesn't fit, with no rollback, whereas a value that can't be written is passed over.
#define CLASS_KEY "SOFTWARE\\Classes\\CLSID\\" TORVIX_CLSID
#define TYPELIB_KEY "SOFTWARE\\Classes\\TypeLib\\" TORVIX_TYPELIB "\\1.0"
#define UNIT_KEY "SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\" TORVIX_CLSID
#define INTERFACE_KEY "SOFTWARE\\Classes\\Interface\\" TORVIX_INTERFACE
// The system's own OLE Automation marshaler. With it the interface needs no proxy DLL, because
// calls are marshalled from the type library that row 35 names.
#define AUTOMATION_MARSHALER "{00020424-0000-0000-C000-000000000046}"

// Where a key name, value name or string comes from: fixed text, or one of the texts of this install.
enum class Source { Fixed, ShortPath, ControlPath, CacheFolder, ToolboxBitmap, InfPath, LastModified, ModuleUsage };

struct Text {
  Source source;
  const char* fixed;  // Source::Fixed only; null names the key's unnamed value
};

// `type` decides which of `data` and `number` is read; the helpers below fill the other with a
// placeholder.
struct Value {
  Text name;
  DWORD type;  // REG_SZ or REG_DWORD
  Text data;   // REG_SZ
  DWORD number;  // REG_DWORD
};

enum class Root { ClassesRoot, LocalMachine };

// Only the first `valueCount` entries count. An unused one is zeroed, so its data resolves to
// null, and walking into it would be taken for a text that did not fit.
struct Row {
  Root root;
  Text key;
  int valueCount;
  Value values[2];
};

constexpr Text fixed(const char* text) { return {Source::Fixed, text}; }
constexpr Text from(Source source) { return {source, nullptr}; }
constexpr Text kUnnamed = {Source::Fixed, nullptr};
constexpr Value text(Text name, Text data) { return {name, REG_SZ, data, 0}; }
// The null data is never resolved: the walk handles REG_DWORD before it looks at `data`.
constexpr Value number(Text name, DWORD value) { return {name, REG_DWORD, fixed(nullptr), value}; }
constexpr Value byDefault(const char* data) { return text(kUnnamed, fixed(data)); }

// A row without values still matters, since the key's existence is the entry, as with "\\Control".
constexpr Row key(Root root, const char* name) { return {root, fixed(name), 0, {}}; }
constexpr Row key(Root root, Text name, Value first) { return {root, name, 1, {first, {}}}; }
constexpr Row key(Root root, Text name, Value first, Value second) { return {root, name, 2, {first, second}}; }
constexpr Row key(Root root, const char* name, Value first) { return key(root, fixed(name), first); }
constexpr Row key(Root root, const char* name, Value first, Value second) {
  return key(root, fixed(name), first, second);
}

constexpr Root HKCR = Root::ClassesRoot;
constexpr Root HKLM = Root::LocalMachine;

// Order is part of the result, because a failure leaves exactly the rows before it. The row
// numbers are the ones the tests use, so keep them in step. Row 30 sets the share count to 1
// instead of adding to it, so registering again doesn't raise it.
const Row kTable[] = {
    /*  1 */ key(HKCR, "CLSID\\" TORVIX_CLSID, byDefault(TORVIX_PLAYER_NAME)),
    /*  2 */ key(HKLM, CLASS_KEY, byDefault(TORVIX_PLAYER_NAME)),
    /*  3 */ key(HKLM, CLASS_KEY "\\Control"),
    /*  4 */ key(HKLM, CLASS_KEY "\\EnableFullPage"),
    /*  5 */ key(HKLM, CLASS_KEY "\\EnableFullPage\\.tvo"),
    /*  6 */ key(HKLM, CLASS_KEY "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"),
    /*  7 */ key(HKLM, CLASS_KEY "\\InprocServer32", text(kUnnamed, from(Source::ShortPath)),
                 text(fixed("ThreadingModel"), fixed("Apartment"))),
    /*  8 */ key(HKLM, CLASS_KEY "\\MiscStatus", byDefault("0")),
    /*  9 */ key(HKLM, CLASS_KEY "\\MiscStatus\\1", byDefault("131473")),
    /* 10 */ key(HKLM, CLASS_KEY "\\ProgID", byDefault(TORVIX_PROGID)),
    /* 11 */ key(HKLM, CLASS_KEY "\\Programmable"),
    /* 12 */ key(HKLM, CLASS_KEY "\\ToolboxBitmap32", text(kUnnamed, from(Source::ToolboxBitmap))),
    /* 13 */ key(HKLM, CLASS_KEY "\\TypeLib", byDefault(TORVIX_TYPELIB)),
    /* 14 */ key(HKLM, CLASS_KEY "\\Version", byDefault("1.0")),
    /* 15 */ key(HKLM, CLASS_KEY "\\VersionIndependentProgID", byDefault(TORVIX_INDEPENDENT_PROGID)),
    /* 16 */ key(HKLM, "SOFTWARE\\Classes\\" TORVIX_INDEPENDENT_PROGID, byDefault(TORVIX_PLAYER_NAME)),
    /* 17 */ key(HKLM, "SOFTWARE\\Classes\\" TORVIX_INDEPENDENT_PROGID "\\CurVer", byDefault(TORVIX_PROGID)),
    /* 18 */ key(HKLM, "SOFTWARE\\Classes\\" TORVIX_PROGID, byDefault(TORVIX_PLAYER_NAME)),
    /* 19 */ key(HKLM, "SOFTWARE\\Classes\\" TORVIX_PROGID "\\CLSID", byDefault(TORVIX_CLSID)),
    /* 20 */ key(HKLM, TYPELIB_KEY, byDefault("IETorvixP 1.0 Type Library")),
    /* 21 */ key(HKLM, TYPELIB_KEY "\\0\\win32", text(kUnnamed, from(Source::ControlPath))),
    /* 22 */ key(HKLM, TYPELIB_KEY "\\FLAGS", byDefault("0")),
    /* 23 */ key(HKLM, TYPELIB_KEY "\\HELPDIR", text(kUnnamed, from(Source::CacheFolder))),
    /* 24 */ key(HKLM, UNIT_KEY, number(fixed("SystemComponent"), 0), text(fixed("Installer"), fixed("MSICD"))),
    /* 25 */ key(HKLM, UNIT_KEY "\\Contains"),
    /* 26 */ key(HKLM, UNIT_KEY "\\Contains\\Files", text(from(Source::ControlPath), fixed(""))),
    /* 27 */ key(HKLM, UNIT_KEY "\\DownloadInformation",
                 text(fixed("CODEBASE"), fixed(TORVIX_IE_DOWNLOAD_SERVER "/download/torv.cab")),
                 text(fixed("INF"), from(Source::InfPath))),
    /* 28 */ key(HKLM, UNIT_KEY "\\InstalledVersion", byDefault("3,3,0,27"),
                 text(fixed("LastModified"), from(Source::LastModified))),
    /* 29 */ key(HKLM, from(Source::ModuleUsage), text(fixed(".Owner"), fixed(TORVIX_CLSID)),
                 text(fixed(TORVIX_CLSID), fixed(""))),
    /* 30 */ key(HKLM, fixed(kSharedDllsKey),
                 number(from(Source::ControlPath), 1)),
    /* 31 */ key(HKLM, "SOFTWARE\\Classes\\MIME\\Database\\Content Type\\application/x-torvix-object",
                 text(fixed("CLSID"), fixed(TORVIX_CLSID)), text(fixed("Extension"), fixed(".tvo"))),
    /* 32 */ key(HKLM, INTERFACE_KEY, byDefault("ITorvixP")),
    /* 33 */ key(HKLM, INTERFACE_KEY "\\ProxyStubClsid", byDefault(AUTOMATION_MARSHALER)),
    /* 34 */ key(HKLM, INTERFACE_KEY "\\ProxyStubClsid32", byDefault(AUTOMATION_MARSHALER)),
    /* 35 */ key(HKLM, INTERFACE_KEY "\\TypeLib", byDefault(TORVIX_TYPELIB), text(fixed("Version"), fixed("1.0"))),
};

// Literal English names, so the printed date doesn't depend on the system's language. Indexed by
// day of week from 0, while the months below are indexed by month minus 1.
const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The texts of one install that the table refers to.
struct InstallTexts {
  const char* controlPath;
  const char* cacheFolder;
  // Points into a buffer of the running registerControl, so these texts must not outlive that
  // call.
  const char* shortPath;
  const ControlDate* date;
};

// Resolves `text` for this install, composing into `scratch` (kPathRoom bytes) where needed. Null when a composed
// text does not fit.
const char* resolve(const Text& text, const InstallTexts& install, char* scratch) {
  switch (text.source) {
    case Source::Fixed:
      return text.fixed;
    case Source::ShortPath:
      return install.shortPath;
    case Source::ControlPath:
      return install.controlPath;
    case Source::CacheFolder:
      return install.cacheFolder;
    case Source::ToolboxBitmap:
      return formatPath(scratch, "%s, 1", install.shortPath) ? scratch : nullptr;
    case Source::InfPath:
      return formatPath(scratch, "%s\\torv.inf", install.cacheFolder) ? scratch : nullptr;
    case Source::LastModified:
      IERegistration::formatLastModified(*install.date, scratch);
      return scratch;
    case Source::ModuleUsage:
      return IERegistration::moduleUsageKey(install.controlPath, scratch) ? scratch : nullptr;
  }
  return nullptr;
}

}  // namespace

IERegistration::IERegistration(Platform& platform, const char* controlPath, const char* cacheFolder)
    : platform(platform), controlPath(controlPath), cacheFolder(cacheFolder) {}

bool IERegistration::registerControl(const ControlDate& date) {
  composedNameTooLong = false;
  valueNotWritten = false;
  char shortPath[kPathRoom];
  const DWORD shortLength = platform.shortPathName(controlPath, shortPath, kPathRoom);
  // Without a short form the long path still names the same file.
  if (shortLength == 0 || shortLength >= static_cast<DWORD>(kPathRoom)) {
    if (!formatPath(shortPath, "%s", controlPath)) return false;
  }
  const InstallTexts install = {controlPath, cacheFolder, shortPath, &date};

  char keyScratch[kPathRoom];
  char valueScratch[kPathRoom];
  for (const Row& row : kTable) {
    const char* keyName = resolve(row.key, install, keyScratch);
    if (keyName == nullptr) {
      composedNameTooLong = true;
      return false;
    }
    HKEY root = row.root == Root::ClassesRoot ? HKEY_CLASSES_ROOT : HKEY_LOCAL_MACHINE;
    RegistryKey key(platform);
    if (!key.create(root, keyName, KEY_ALL_ACCESS)) return false;
    for (int i = 0; i < row.valueCount; ++i) {
      const Value& value = row.values[i];
      const char* name = resolve(value.name, install, valueScratch);
      LONG status = ERROR_SUCCESS;
      if (value.type == REG_DWORD) {
        const DWORD data = value.number;
        status = platform.setValue(key.handle(), name, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
      } else {
        const char* data = resolve(value.data, install, valueScratch);
        if (data == nullptr) {
          composedNameTooLong = true;
          return false;
        }
        status = platform.setValue(key.handle(), name, REG_SZ, reinterpret_cast<const BYTE*>(data),
                                   static_cast<DWORD>(strlen(data) + 1));
      }
      // The row goes on; the install tells the user at the end.
      if (status != ERROR_SUCCESS) valueNotWritten = true;
    }
  }
  return true;
}

bool IERegistration::moduleUsageKey(const char* controlPath, char* out) {
  if (!formatPath(out, "%s%s", kModuleUsagePrefix, controlPath)) return false;
  for (char* p = out + strlen(kModuleUsagePrefix); *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
  return true;
}

void IERegistration::formatLastModified(const ControlDate& date, char* out) {
  char dayNumber[8];
  char monthNumber[8];
  const char* dayName = dayNumber;
  const char* monthName = monthNumber;
  if (date.dayOfWeek < sizeof kDayNames / sizeof kDayNames[0]) {
    dayName = kDayNames[date.dayOfWeek];
  } else {
    formatText(dayNumber, sizeof dayNumber, "%u", static_cast<unsigned>(date.dayOfWeek));
  }
  if (date.month >= 1 && date.month <= sizeof kMonthNames / sizeof kMonthNames[0]) {
    monthName = kMonthNames[date.month - 1];
  } else {
    formatText(monthNumber, sizeof monthNumber, "%u", static_cast<unsigned>(date.month));
  }
  formatText(out, kPathRoom, "%s, %d %s %d %d:%d:%d GMT", dayName, date.day, monthName, date.year, date.hour,
             date.minute, date.second);
}
