#include "iexplorer/ie_installer.h"

#include <cstring>
#include <new>

#include "shell/command_line.h"
#include "shell/install_archive.h"
#include "shell/path_text.h"
#include "shell/registry_key.h"

namespace {

constexpr const char* kCacheKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ActiveX Cache";

char* newPathBuffer() {
  char* buffer = new (std::nothrow) char[kPathRoom];
  if (buffer != nullptr) buffer[0] = '\0';
  return buffer;
}

}  // namespace

IEInstaller::IEInstaller(Platform& platform) : platform(platform) {
  regsvr32Path = newPathBuffer();
  cacheFolder = newPathBuffer();
  controlPath = newPathBuffer();
  if (regsvr32Path == nullptr || cacheFolder == nullptr || controlPath == nullptr) return;

  bool fits = true;
  const UINT systemLength = platform.systemFolder(regsvr32Path, kPathRoom);
  if (systemLength == 0 || systemLength >= static_cast<UINT>(kPathRoom) ||
      !formatPath(regsvr32Path, "%s\\regsvr32.exe", regsvr32Path)) {
    regsvr32Path[0] = '\0';
    fits = false;
  }

  // The cache folder value; missing, not a string, empty or too long counts as not registered, except that a
  // value too long for the buffer is never replaced by the default, nor is one whose key is there but can't be
  // read: the browser's folder is not known then.
  RegistryKey cache(platform);
  const bool opened = cache.open(HKEY_LOCAL_MACHINE, kCacheKey, KEY_READ);
  const bool unreadable = !opened && cache.status() != ERROR_FILE_NOT_FOUND;
  const RegistryKey::Text found = opened ? cache.readString("0", cacheFolder, kPathRoom) : RegistryKey::Text::Missing;
  cache.close();
  if (found != RegistryKey::Text::Found || cacheFolder[0] == '\0') {
    if (found == RegistryKey::Text::TooLong || unreadable) {
      fits = false;
    } else {
      // No cache folder registered: the browser's own default below the Windows folder.
      char windows[kPathRoom];
      const UINT length = platform.windowsFolder(windows, kPathRoom);
      if (length == 0 || length >= static_cast<UINT>(kPathRoom) ||
          !formatPath(cacheFolder, "%s\\Downloaded Program Files", windows))
        fits = false;
    }
  }
  if (!fits || !formatPath(controlPath, "%s\\IETorv.dll", cacheFolder)) fits = false;
  pathsFit = fits;
}

IEInstaller::~IEInstaller() {
  delete[] regsvr32Path;
  delete[] cacheFolder;
  delete[] controlPath;
}

void IEInstaller::install(InstallArchive* archive, HWND owner) {
  // An earlier control that stays (a browser still has it loaded) has already lost its registration: the user must
  // close the programs and run the install again.
  if (!removePreviousInstall()) {
    showWriteError(owner);
    return;
  }

  // A path that did not fit its buffer is never cut short: nothing is written and the user hears of it.
  char infPath[kPathRoom];
  if (!pathsFit || archive == nullptr || !formatPath(infPath, "%s\\torv.inf", cacheFolder) ||
      !archive->writeMember(infPath, "torv.inf") || !archive->writeMember(controlPath, "IETorv.dll")) {
    showWriteError(owner);
    return;
  }

  const ControlDate date = controlDate(archive);
  const char* const arguments[] = {"/s", "/c", controlPath};
  runAndWait(platform, regsvr32Path, arguments, 3);
  // A table that stopped part way, or lacks a value, leaves a control the browser cannot use.
  registerControl(date);
  if (tableIncomplete) showWriteError(owner);
}

bool IEInstaller::registerControl(const ControlDate& date) {
  IERegistration registration(platform, controlPath, cacheFolder);
  const bool written = registration.registerControl(date);
  tableIncomplete = !written || registration.valueNotWritten;
  return written;
}

bool IEInstaller::removePreviousInstall() { return removal().removePreviousInstall(); }

ControlDate IEInstaller::controlDate(InstallArchive* archive) const {
  ControlDate date;
  int32_t size = 0;
  // A damaged date member counts as missing: its words cannot be trusted.
  const bool usable = archive != nullptr && !archive->isDamaged("IETorvDate");
  const uint8_t* bytes = usable ? archive->findMember("IETorvDate", &size) : nullptr;
  if (bytes != nullptr && size >= 14) {
    auto word = [bytes](int i) { return static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
    date.year = word(0);
    date.month = word(1);
    date.day = word(2);
    date.dayOfWeek = word(3);
    date.hour = word(4);
    date.minute = word(5);
    date.second = word(6);
    return date;
  }
  // No stored date: the control file just written carries the time of this install.
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  SYSTEMTIME time;
  if (platform.fileAttributes(controlPath, &attributes) && FileTimeToSystemTime(&attributes.ftLastWriteTime, &time)) {
    date.year = time.wYear;
    date.month = time.wMonth;
    date.dayOfWeek = time.wDayOfWeek;
    date.day = time.wDay;
    date.hour = time.wHour;
    date.minute = time.wMinute;
    date.second = time.wSecond;
  }
  return date;
}

void IEInstaller::showWriteError(HWND owner) const {
  platform.messageBox(owner,
                      "Error writing plugin to disk !\nTry again after closing all programs,logoff-logon or restart!",
                      "Error", MB_ICONWARNING | MB_OK);
}
