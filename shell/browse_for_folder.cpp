// The folder browser of the installer dialogs' browse buttons.
#include <windows.h>
#include <shlobj.h>

#include <cstring>

#include "shell/modal_dialog.h"

namespace {

// The path the open browser preselects. One browser at a time, so one buffer serves.
char browseStartPath[MAX_PATH];

}  // namespace

void browseForFolder(HWND owner, char* path) {
  std::memcpy(browseStartPath, path, MAX_PATH);
  browseStartPath[MAX_PATH - 1] = '\0';

  BROWSEINFOA info = {};
  info.hwndOwner = owner;
  info.pidlRoot = nullptr;
  info.pszDisplayName = nullptr;
  info.lpszTitle = "Choose new path";
  info.ulFlags = BIF_STATUSTEXT;
  info.lpfn = &browseCallback;
  info.lParam = 0;

  LPITEMIDLIST item = SHBrowseForFolderA(&info);
  if (item == nullptr) return;

  // The shell may leave its buffer undefined for an item without a file-system path (a printer, the network root);
  // such a choice keeps the path the user had.
  char chosen[MAX_PATH] = {};
  if (SHGetPathFromIDListA(item, chosen)) {
    chosen[MAX_PATH - 1] = '\0';
    std::memcpy(path, chosen, MAX_PATH);
  }

  IMalloc* allocator = nullptr;
  if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator != nullptr) {
    allocator->Free(item);
    allocator->Release();
  }
}

int CALLBACK browseCallback(HWND browser, UINT event, LPARAM data, LPARAM) {
  if (event == BFFM_INITIALIZED) {
    SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(browseStartPath));
  } else if (event == BFFM_SELCHANGED) {
    char path[MAX_PATH] = {};
    if (SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(data), path)) {
      SendMessageA(browser, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(path));
    }
  }
  return 0;
}
