#include "netscape/netscape_install_dialog.h"

#include <cstring>
#include <new>

#include "resources/resource.h"
#include "shell/ascii_names.h"
#include "shell/registry_key.h"
#include "shell/text_format.h"

namespace {

constexpr char kNavigatorKey[] = "Software\\Netscape\\Netscape Navigator";
// Sub-keys are examined by index while the index stays below this (indexes 0 to 28).
constexpr DWORD kSubKeyLimit = 29;
constexpr DWORD kSubKeyNameRoom = 200;
constexpr DWORD kValueRoom = 200;


// `length` leaves out the terminating zero: for "abc" and 3, four bytes are allocated. The caller
// frees the copy with delete[]; null means out of memory.
char* copyText(const char* text, size_t length) {
  char* copy = new (std::nothrow) char[length + 1];
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

void show(HWND dialog, int id, int command) { ShowWindow(GetDlgItem(dialog, id), command); }

}  // namespace

NetscapeInstallDialog::NetscapeInstallDialog(HINSTANCE instance, Platform& platform)
    : ModalDialog(instance), platform(platform) {
  page = kAgreementPage;
  ownerWindow = nullptr;
}

NetscapeInstallDialog::~NetscapeInstallDialog() {
  while (foundLocations != nullptr) {
    FoundLocation* entry = foundLocations;
    // The next entry is read before this one is deleted, because an entry frees only its own path.
    foundLocations = entry->next;
    delete entry;
  }
  releaseLocations();
}

bool NetscapeInstallDialog::run() {
  runTemplate(IDD_NETSCAPE_INSTALL);
  return true;
}

bool NetscapeInstallDialog::onInitDialog(HWND window) { return showAgreementPage(window); }

INT_PTR NetscapeInstallDialog::onCommand(WPARAM wParam, LPARAM lParam) {
  // Escape and the close box arrive as id 2. While the worker runs it uses this object, so the dialog (and with it
  // the object's owner) must not go on before the worker has reached the final page.
  if (LOWORD(wParam) == IDC_DECLINE && page.load() == kBusy) return 1;
  return installerCommand(wParam, lParam);
}

// True lets the dialog end, false keeps it open. On the busy page the default branch makes a click
// do nothing.
bool NetscapeInstallDialog::advance() {
  switch (page.load()) {
    case kAgreementPage:
      buildLocationPage();
      return false;
    case kLocationPage: {
      // Must come before the thread is created: the worker sets the final page itself, and a later
      // store here could overwrite it and leave the dialog busy for good.
      page = kBusy;
      if (!takeLocations()) {
        page = kLocationPage;
        return false;
      }
      show(dialogWindow, IDC_PAGE_CAPTION, SW_HIDE);
      for (int i = 0; i < kSlotCount; ++i) {
        show(dialogWindow, IDC_LOCATION_FIRST + i, SW_HIDE);
        show(dialogWindow, IDC_BROWSE_FIRST + i, SW_HIDE);
      }
      HANDLE worker = CreateThread(nullptr, 0, netscapeWorkerMain, this, 0, nullptr);
      if (worker != nullptr) {
        // Closing the handle doesn't stop the thread. Nobody waits on it; its end is seen through
        // the page.
        CloseHandle(worker);
      } else {
        // Without a thread the page would stay kBusy for good and the dialog could never end; do the work here.
        installFiles();
      }
      return false;
    }
    case kFinalPage:
      return true;
    default:
      return false;
  }
}

void NetscapeInstallDialog::buildLocationPage() {
  show(dialogWindow, IDC_QUESTION, SW_HIDE);
  page = kBusy;
  SetDlgItemTextA(dialogWindow, IDC_ADVANCE, "Ok");
  SetDlgItemTextA(dialogWindow, IDC_DECLINE, "Cancel");
  show(dialogWindow, IDC_AGREEMENT_TEXT, SW_HIDE);
  findNetscapeFolders();
  show(dialogWindow, IDC_PAGE_CAPTION, SW_SHOW);
  for (int i = 0; i < kSlotCount; ++i) {
    // Null past the end of the list gives an empty edit. With seven folders found, only the five
    // found last are shown.
    const char* found = foundLocation(i);
    SetDlgItemTextA(dialogWindow, IDC_LOCATION_FIRST + i, found != nullptr ? found : "");
    show(dialogWindow, IDC_LOCATION_FIRST + i, SW_SHOW);
    show(dialogWindow, IDC_BROWSE_FIRST + i, SW_SHOW);
  }
  // Set last, so Ok and Cancel take effect only once the edits are filled.
  page = kLocationPage;
}

bool NetscapeInstallDialog::takeLocations() {
  releaseLocations();
  for (int i = 0; i < kSlotCount; ++i) {
    HWND edit = GetDlgItem(dialogWindow, IDC_LOCATION_FIRST + i);
    int length = GetWindowTextLengthA(edit);
    if (length <= 0) continue;
    char* text = new (std::nothrow) char[static_cast<size_t>(length) + 1];
    if (text == nullptr) continue;
    int copied = GetWindowTextA(edit, text, length + 1);
    text[copied > 0 ? copied : 0] = 0;
    if (copied <= 0) {
      delete[] text;
      continue;
    }
    locations[i] = text;
  }
  for (int i = 0; i < kSlotCount; ++i) {
    if (locations[i] == nullptr || strlen(locations[i]) <= static_cast<size_t>(kMaxLocationLength)) continue;
    char message[160];
    formatText(message, sizeof message,
               "Install location %d is too long!\nChoose a folder path of at most %d characters.", i + 1,
               kMaxLocationLength);
    platform.messageBox(dialogWindow, message, "Warning!", MB_ICONEXCLAMATION | MB_OK);
    releaseLocations();
    return false;
  }
  return true;
}

void NetscapeInstallDialog::releaseLocations() {
  for (char*& location : locations) {
    delete[] location;
    // Nulling each pointer allows repeated calls: takeLocations and the destructor both come here.
    location = nullptr;
  }
}

void NetscapeInstallDialog::findNetscapeFolders() {
  RegistryKey navigator(platform);
  if (!navigator.open(HKEY_LOCAL_MACHINE, kNavigatorKey, KEY_READ)) return;
  for (DWORD index = 0; index < kSubKeyLimit; ++index) {
    char name[kSubKeyNameRoom];
    DWORD nameSize = kSubKeyNameRoom;
    LONG result = platform.enumKey(navigator.handle(), index, name, &nameSize);
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) break;

    char mainKey[MAX_PATH];
    if (!formatText(mainKey, sizeof mainKey, "%s\\Main", name)) continue;
    RegistryKey main(platform);
    if (!main.open(navigator.handle(), mainKey, KEY_READ)) continue;

    char value[kValueRoom + 1];
    // A value of more than kValueRoom bytes, or not a string, counts as absent.
    if (main.readString("Plugins Directory", value, sizeof value, kValueRoom) == RegistryKey::Text::Found) {
      addFoundLocation(value);
    } else if (main.readString("Install Directory", value, sizeof value, kValueRoom) == RegistryKey::Text::Found) {
      char plugins[MAX_PATH];
      if (formatText(plugins, sizeof plugins, "%s\\Program\\Plugins", value)) addFoundLocation(plugins);
    }
  }
}

void NetscapeInstallDialog::addFoundLocation(const char* path) {
  if (path == nullptr) return;
  // A path already listed keeps its place and its first spelling.
  for (FoundLocation* entry = foundLocations; entry != nullptr; entry = entry->next) {
    if (sameNameIgnoringAsciiCase(entry->path, path)) return;
  }
  FoundLocation* entry = new (std::nothrow) FoundLocation;
  if (entry == nullptr) return;
  entry->path = copyText(path, strlen(path));
  // An entry without a path never enters the list, so the comparison above can read `path`
  // unchecked.
  if (entry->path == nullptr) {
    delete entry;
    return;
  }
  entry->next = foundLocations;
  foundLocations = entry;
}

// The result still belongs to the list; the caller must not free it. An index past the end stops
// at the null link.
const char* NetscapeInstallDialog::foundLocation(int index) const {
  const FoundLocation* entry = foundLocations;
  for (int i = 0; i < index && entry != nullptr; ++i) entry = entry->next;
  return entry != nullptr ? entry->path : nullptr;
}
