// The Netscape install worker: runs on a thread of its own while the dialog's modal loop keeps running, writes the
// plug-in files into every location, the uninstaller and its script into the Windows folder, and registers the
// uninstaller. Its control changes are carried out by the main thread's message loop.
#include "netscape/netscape_install_dialog.h"

#include <commctrl.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "netscape/registry_key.h"
#include "resources/resource.h"
#include "shell/install_archive.h"

namespace {

constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char kRunOnceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr char kViewerName[] = "Torvix Netscape Viewer";
constexpr char kUninstallerName[] = "TVXUninst.exe";
constexpr char kOldPluginKey[] = "Torvix Netscape Plugin";
constexpr uint32_t kPieceSize = 8192;
// Environment values of the Windows folder: 198 characters and the terminator.
constexpr DWORD kWindowsFolderRoom = 199;

// Formats into a MAX_PATH buffer; false when the result does not fit (the buffer then holds no usable path).
__attribute__((format(printf, 2, 3))) bool formatPath(char (&buffer)[MAX_PATH], const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return length >= 0 && length < static_cast<int>(sizeof buffer);
}

bool windowsFolder(char (&folder)[MAX_PATH]) {
  static const char* const names[] = {"SystemRoot", "winbootdir"};
  for (const char* name : names) {
    DWORD length = GetEnvironmentVariableA(name, folder, kWindowsFolderRoom);
    if (length > 0 && length < kWindowsFolderRoom) return true;
  }
  folder[0] = 0;
  return false;
}

uint32_t pieceCount(uint32_t size) { return (size + kPieceSize - 1) / kPieceSize; }

// Copies `bytes` into `file` in pieces of 8192 bytes, moving the progress bar once per piece written in full to
// base + k, where k is the slot's piece counter. False at the first short piece.
bool copyInPieces(FILE* file, const uint8_t* bytes, uint32_t size, HWND progress, uint32_t base, uint32_t& k) {
  for (uint32_t offset = 0; offset < size; offset += kPieceSize) {
    uint32_t piece = size - offset < kPieceSize ? size - offset : kPieceSize;
    if (fwrite(bytes + offset, 1, piece, file) != piece) return false;
    SendMessageA(progress, PBM_SETPOS, static_cast<WPARAM>(base + k), 0);
    ++k;
  }
  return true;
}

void warn(HWND owner, const char* text) { MessageBoxA(owner, text, "Warning!", MB_ICONEXCLAMATION | MB_OK); }

}  // namespace

DWORD WINAPI netscapeWorkerMain(LPVOID dialog) {
  static_cast<NetscapeInstallDialog*>(dialog)->installFiles();
  return 0;
}

void NetscapeInstallDialog::installFiles() {
  // Once page 2 is set the dialog may end and its object go away, so from there on only this copy is used.
  HWND window = dialogWindow;
  HWND progress = GetDlgItem(window, IDC_PROGRESS);
  HWND label = GetDlgItem(window, IDC_PROGRESS_LABEL);
  HWND finalMessage = GetDlgItem(window, IDC_FINAL_MESSAGE);

  ShowWindow(GetDlgItem(window, IDC_DECLINE), SW_HIDE);
  ShowWindow(GetDlgItem(window, IDC_ADVANCE), SW_HIDE);

  locationCount = 0;
  int lastSlot = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    if (locations[i] == nullptr) continue;
    ++locationCount;
    lastSlot = i;
  }
  if (locationCount == 0) {
    page = 2;
    SetWindowTextA(finalMessage, "No install locations selected!");
    ShowWindow(finalMessage, SW_SHOW);
    ShowWindow(GetDlgItem(window, IDC_FINISH), SW_SHOW);
    return;
  }

  // A damaged library or jar is a failed file in every folder (nothing of it is written); only a jar that is really
  // missing is written empty.
  const bool jarDamaged = archive->isDamaged("NNTorvix.jar");
  const bool libraryDamaged = archive->isDamaged("NPTorvixP.dll");
  int32_t jarSize = 0;
  const uint8_t* jar = jarDamaged ? nullptr : archive->findMember("NNTorvix.jar", &jarSize);
  if (jar == nullptr) jarSize = 0;
  int32_t librarySize = 0;
  if (!libraryDamaged) archive->findMember("NPTorvixP.dll", &librarySize);
  uint32_t J = static_cast<uint32_t>(jarSize);
  uint32_t N = static_cast<uint32_t>(librarySize);

  ShowWindow(label, SW_SHOW);
  UpdateWindow(label);
  ShowWindow(progress, SW_SHOW);
  UpdateWindow(progress);
  // The highest position of a run is the last piece of the last present slot.
  uint32_t highest = ((J + N) * static_cast<uint32_t>(lastSlot)) / kPieceSize + pieceCount(N) + pieceCount(J);
  SendMessageA(progress, PBM_SETRANGE32, 0, static_cast<LPARAM>(highest > 1 ? highest - 1 : 1));
  SendMessageA(progress, PBM_SETPOS, 0, 0);

  char windows[MAX_PATH];
  char uninstallerPath[MAX_PATH];
  char scriptPath[MAX_PATH];
  bool haveWindows = windowsFolder(windows) && formatPath(uninstallerPath, "%s\\TVXUninst.exe", windows) &&
                     formatPath(scriptPath, "%s\\TVXUninst.script", windows);

  if (!haveWindows || !archive->writeMember(uninstallerPath, kUninstallerName)) {
    warn(window, "Unable to write uninstaller !");
  }

  {
    RegistryKey uninstall;
    RegistryKey viewer;
    if (uninstall.open(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_CREATE_SUB_KEY) &&
        viewer.create(uninstall.handle(), kViewerName, KEY_ALL_ACCESS)) {
      RegSetValueExA(viewer.handle(), "DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(kViewerName),
                     sizeof kViewerName);
      RegSetValueExA(viewer.handle(), "UninstallString", 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(kUninstallerName), sizeof kUninstallerName);
    }
  }
  {
    RegistryKey runOnce;
    if (runOnce.open(HKEY_CURRENT_USER, kRunOnceKey, KEY_ALL_ACCESS)) {
      RegDeleteValueA(runOnce.handle(), kViewerName);
    }
  }

  FILE* script = haveWindows ? fopen(scriptPath, "w") : nullptr;

  for (int i = 0; i < kSlotCount; ++i) {
    const char* location = locations[i];
    if (location == nullptr) continue;
    char libraryPath[MAX_PATH];
    char oldLog[MAX_PATH];
    char pluginFolder[MAX_PATH];
    char interfaceFolder[MAX_PATH];
    char jarPath[MAX_PATH];
    // The dialog refuses locations too long for these; a location that still does not fit is a failed slot.
    if (!formatPath(libraryPath, "%s\\NPTorvixP.dll", location) ||
        !formatPath(oldLog, "%s\\nptorvixp.isu", location) ||
        !formatPath(pluginFolder, "%s\\Torvix", location) ||
        !formatPath(interfaceFolder, "%s\\Torvix\\Interface", location) ||
        !formatPath(jarPath, "%s\\Torvix\\Interface\\NNTorvix.jar", location)) {
      failed = true;
      continue;
    }
    uint32_t base = ((J + N) * static_cast<uint32_t>(i)) / kPieceSize;

    if (script != nullptr) fprintf(script, "%s\n", libraryPath);
    FILE* library = fopen(libraryPath, "wb");
    uint32_t k = 0;
    int32_t size = 0;
    const uint8_t* bytes = libraryDamaged ? nullptr : archive->findMember("NPTorvixP.dll", &size);
    if (library != nullptr && bytes != nullptr) {
      bool copied = copyInPieces(library, bytes, static_cast<uint32_t>(size), progress, base, k);
      // A close that cannot flush the last bytes leaves a short file as well.
      if (fclose(library) != 0) copied = false;
      if (!copied) {
        failed = true;
        remove(libraryPath);
      }
    } else {
      failed = true;
      if (library != nullptr) {
        fclose(library);
        remove(libraryPath);
      }
    }

    remove(oldLog);
    {
      RegistryKey uninstall;
      if (uninstall.open(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_ALL_ACCESS)) {
        RegDeleteKeyA(uninstall.handle(), kOldPluginKey);
      }
    }

    CreateDirectoryA(pluginFolder, nullptr);
    if (script != nullptr) fprintf(script, "*%s\n", pluginFolder);
    CreateDirectoryA(interfaceFolder, nullptr);

    FILE* jarFile = jarDamaged ? nullptr : fopen(jarPath, "wb");
    if (jarDamaged) {
      failed = true;
      remove(jarPath);
    } else if (jarFile != nullptr) {
      bool copied = copyInPieces(jarFile, jar, J, progress, base, k);
      if (fclose(jarFile) != 0) copied = false;
      if (!copied) {
        failed = true;
        remove(jarPath);
      }
    } else {
      failed = true;
    }
  }

  if (script != nullptr) fclose(script);

  if (failed) {
    warn(window,
         "One or more file operation failed!\nTry again after closing all programs,logoff-logon or restart!");
  }

  ShowWindow(label, SW_HIDE);
  ShowWindow(progress, SW_HIDE);
  page = 2;
  ShowWindow(finalMessage, SW_SHOW);
  ShowWindow(GetDlgItem(window, IDC_FINISH), SW_SHOW);
}
