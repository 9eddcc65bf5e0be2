#include "netscape/netscape_installer.h"

#include <cstring>

#include "netscape/uninstall_script_format.h"
#include "shell/install_archive.h"
#include "shell/path_text.h"
#include "shell/registry_key.h"
#include "shell/text_format.h"

namespace {

constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char kRunOnceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr char kViewerName[] = "Torvix Netscape Viewer";
constexpr char kUninstallerName[] = "TVXUninst.exe";
constexpr char kOldPluginKey[] = "Torvix Netscape Plugin";
constexpr char kUninstallerWarning[] = "Unable to write uninstaller !";
constexpr uint32_t kPieceSize = 8192;
// Environment values of the Windows folder: 198 characters and the terminator.
constexpr DWORD kWindowsFolderRoom = 199;

// Rounds up: 16484 bytes give (16484 + 8191) / 8192 = 3 pieces, 8192 give 1 and 0 give 0.
uint32_t pieceCount(uint32_t size) { return (size + kPieceSize - 1) / kPieceSize; }

// One line of the uninstall script in one of its shapes (uninstall_script_format.h), in one write; false when it was
// not written whole.
bool writeScriptLine(PlatformFile* script, const char* shape, const char* path) {
  // A path and the mark and line end around it.
  char line[kPathRoom + 2];
  if (!formatText(line, sizeof line, shape, path)) return false;
  const size_t length = std::strlen(line);
  return script->write(line, length) == length;
}

}  // namespace

NetscapeInstaller::NetscapeInstaller(Platform& platform, const InstallArchive& archive, HWND owner, Progress& progress)
    : platform(platform), archive(archive), owner(owner), progress(progress) {}

bool NetscapeInstaller::windowsFolder(char (&folder)[kPathRoom]) {
  static const char* const names[] = {"SystemRoot", "winbootdir"};
  for (const char* name : names) {
    DWORD length = platform.environment(name, folder, kWindowsFolderRoom);
    if (length > 0 && length < kWindowsFolderRoom) return true;
  }
  folder[0] = 0;
  return false;
}

bool NetscapeInstaller::copyInPieces(PlatformFile* file, const uint8_t* bytes, uint32_t size, uint32_t base, uint32_t& k) {
  for (uint32_t offset = 0; offset < size; offset += kPieceSize) {
    uint32_t piece = size - offset < kPieceSize ? size - offset : kPieceSize;
    if (file->write(bytes + offset, piece) != piece) return false;
    progress.moveTo(base + k);
    ++k;
  }
  return true;
}

bool NetscapeInstaller::writeFile(const char* path, const uint8_t* bytes, uint32_t size, uint32_t base, uint32_t& k) {
  PlatformFile* file = platform.openFile(path, "wb");
  if (file == nullptr) return false;
  bool copied = bytes != nullptr && copyInPieces(file, bytes, size, base, k);
  // A close that cannot flush the last bytes leaves a short file as well.
  if (platform.closeFile(file) != 0) copied = false;
  if (!copied) platform.removeFile(path);
  return copied;
}

bool NetscapeInstaller::registerUninstaller() {
  bool registered = false;
  {
    RegistryKey uninstall(platform);
    RegistryKey viewer(platform);
    if (uninstall.open(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_CREATE_SUB_KEY) &&
        viewer.create(uninstall.handle(), kViewerName, KEY_ALL_ACCESS)) {
      const bool named = platform.setValue(viewer.handle(), "DisplayName", REG_SZ,
                                           reinterpret_cast<const BYTE*>(kViewerName),
                                           sizeof kViewerName) == ERROR_SUCCESS;
      const bool pointed = platform.setValue(viewer.handle(), "UninstallString", REG_SZ,
                                             reinterpret_cast<const BYTE*>(kUninstallerName),
                                             sizeof kUninstallerName) == ERROR_SUCCESS;
      registered = named && pointed;
    }
  }
  RegistryKey runOnce(platform);
  if (runOnce.open(HKEY_CURRENT_USER, kRunOnceKey, KEY_ALL_ACCESS)) platform.deleteValue(runOnce.handle(), kViewerName);
  return registered;
}

void NetscapeInstaller::warn(const char* text) {
  platform.messageBox(owner, text, "Warning!", MB_ICONEXCLAMATION | MB_OK);
}

void NetscapeInstaller::install(char* const* locations, int slotCount, bool& failed) {
  int lastSlot = 0;
  for (int i = 0; i < slotCount; ++i) {
    if (locations[i] != nullptr) lastSlot = i;
  }

  // A damaged library or jar is a failed file in every folder (nothing of it is written); only a jar that is really
  // missing is written empty. A name the checksum record lists but the archive lacks is damaged, not missing.
  const bool jarDamaged = archive.isDamaged("NNTorvix.jar");
  const bool libraryDamaged = archive.isDamaged("NPTorvixP.dll");
  int32_t jarSize = 0;
  const uint8_t* jar = jarDamaged ? nullptr : archive.findMember("NNTorvix.jar", &jarSize);
  if (jar == nullptr) jarSize = 0;
  int32_t librarySize = 0;
  if (!libraryDamaged) archive.findMember("NPTorvixP.dll", &librarySize);
  uint32_t J = static_cast<uint32_t>(jarSize);
  uint32_t N = static_cast<uint32_t>(librarySize);

  // The highest position of a run is the last piece of the last present slot.
  uint32_t highest = ((J + N) * static_cast<uint32_t>(lastSlot)) / kPieceSize + pieceCount(N) + pieceCount(J);
  progress.begin(highest > 1 ? highest - 1 : 1);

  char windows[kPathRoom];
  char uninstallerPath[kPathRoom];
  char scriptPath[kPathRoom];
  bool haveWindows = windowsFolder(windows) && formatPath(uninstallerPath, "%s\\TVXUninst.exe", windows) &&
                     formatPath(scriptPath, "%s\\%s", windows, uninstall_script::kFileName);

  bool uninstallerWarned = false;
  if (!haveWindows || !archive.writeMember(uninstallerPath, kUninstallerName)) {
    warn(kUninstallerWarning);
    uninstallerWarned = true;
  }

  const bool registered = registerUninstaller();

  PlatformFile* script = haveWindows ? platform.openFile(scriptPath, "w") : nullptr;
  // Without its registration or a whole script the uninstaller cannot undo this run; the user hears of it once.
  bool scriptWhole = script != nullptr;

  for (int i = 0; i < slotCount; ++i) {
    const char* location = locations[i];
    if (location == nullptr) continue;
    char libraryPath[kPathRoom];
    char oldLog[kPathRoom];
    char pluginFolder[kPathRoom];
    char interfaceFolder[kPathRoom];
    char jarPath[kPathRoom];
    // The dialog refuses locations too long for these; a location that still does not fit is a failed slot.
    if (!formatPath(libraryPath, "%s\\NPTorvixP.dll", location) || !formatPath(oldLog, "%s\\nptorvixp.isu", location) ||
        !formatPath(pluginFolder, "%s\\Torvix", location) ||
        !formatPath(interfaceFolder, "%s\\Torvix\\Interface", location) ||
        !formatPath(jarPath, "%s\\Torvix\\Interface\\NNTorvix.jar", location)) {
      failed = true;
      continue;
    }
    uint32_t base = ((J + N) * static_cast<uint32_t>(i)) / kPieceSize;

    if (script != nullptr && !writeScriptLine(script, uninstall_script::kPlacedFileLine, libraryPath)) {
      scriptWhole = false;
    }
    uint32_t k = 0;
    int32_t size = 0;
    const uint8_t* bytes = libraryDamaged ? nullptr : archive.findMember("NPTorvixP.dll", &size);
    if (!writeFile(libraryPath, bytes, static_cast<uint32_t>(size), base, k)) failed = true;

    platform.removeFile(oldLog);
    {
      RegistryKey uninstall(platform);
      if (uninstall.open(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_ALL_ACCESS)) {
        platform.deleteKey(uninstall.handle(), kOldPluginKey);
      }
    }

    platform.createFolder(pluginFolder);
    if (script != nullptr && !writeScriptLine(script, uninstall_script::kCreatedFolderLine, pluginFolder)) {
      scriptWhole = false;
    }
    platform.createFolder(interfaceFolder);

    PlatformFile* jarFile = jarDamaged ? nullptr : platform.openFile(jarPath, "wb");
    if (jarDamaged) {
      failed = true;
      platform.removeFile(jarPath);
    } else if (jarFile != nullptr) {
      bool copied = copyInPieces(jarFile, jar, J, base, k);
      if (platform.closeFile(jarFile) != 0) copied = false;
      if (!copied) {
        failed = true;
        platform.removeFile(jarPath);
      }
    } else {
      failed = true;
    }
  }

  if (script != nullptr && platform.closeFile(script) != 0) scriptWhole = false;
  if (!uninstallerWarned && (!registered || !scriptWhole)) warn(kUninstallerWarning);

  if (failed) {
    warn("One or more file operation failed!\nTry again after closing all programs,logoff-logon or restart!");
  }
}
