#include "iexplorer/ie_install_dialog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "resources/resource.h"
#include "shell/install_archive.h"

namespace {

constexpr const char* kCacheKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ActiveX Cache";

// Room for the quoted program path and its arguments; every argument here is a path of at most 259 characters.
constexpr size_t kCommandLineSize = 8192;

char* newPathBuffer() {
  char* buffer = new (std::nothrow) char[IEInstallDialog::kPathSize];
  if (buffer != nullptr) buffer[0] = '\0';
  return buffer;
}

// Reads the cache folder value into `out`. False when the key or value is missing, is not a string, is empty or
// does not fit (`tooLong` tells the last case apart).
bool readCacheFolder(char* out, bool* tooLong) {
  *tooLong = false;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCacheKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = IEInstallDialog::kPathSize;
  const LONG status = RegQueryValueExA(key, "0", nullptr, &type, reinterpret_cast<BYTE*>(out), &size);
  RegCloseKey(key);
  if (status == ERROR_MORE_DATA) {
    *tooLong = true;
    out[0] = '\0';
    return false;
  }
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    out[0] = '\0';
    return false;
  }
  // A value stored without its terminator must not run on past the bytes read.
  if (memchr(out, '\0', size) == nullptr) {
    if (size >= static_cast<DWORD>(IEInstallDialog::kPathSize)) {
      *tooLong = true;
      out[0] = '\0';
      return false;
    }
    out[size] = '\0';
  }
  return out[0] != '\0';
}

// Appends `argument` to `line` so that the CommandLineToArgvW rules (and the C runtime's) give it back unchanged as
// one argument: quoted when it holds blanks or quotes or is empty; backslashes doubled only before a quote.
bool appendArgument(char* line, size_t size, size_t* used, const char* argument) {
  auto put = [&](char c) {
    if (*used + 1 >= size) return false;
    line[(*used)++] = c;
    line[*used] = '\0';
    return true;
  };
  if (*used > 0 && !put(' ')) return false;
  if (argument[0] != '\0' && strpbrk(argument, " \t\n\v\"") == nullptr) {
    for (const char* p = argument; *p != '\0'; ++p)
      if (!put(*p)) return false;
    return true;
  }
  if (!put('"')) return false;
  for (const char* p = argument;; ++p) {
    size_t backslashes = 0;
    while (*p == '\\') {
      ++backslashes;
      ++p;
    }
    // Backslashes are literal except before a quote, including the closing quote added below.
    const size_t copies = (*p == '\0' || *p == '"') ? backslashes * 2 : backslashes;
    for (size_t i = 0; i < copies; ++i)
      if (!put('\\')) return false;
    if (*p == '\0') break;
    if (*p == '"' && !put('\\')) return false;
    if (!put(*p)) return false;
  }
  return put('"');
}

}  // namespace

IEInstallDialog::IEInstallDialog(HINSTANCE instance) : ModalDialog(instance) {
  page = 0;
  ownerWindow = nullptr;
  regsvr32Path = newPathBuffer();
  cacheFolder = newPathBuffer();
  controlPath = newPathBuffer();
  if (regsvr32Path == nullptr || cacheFolder == nullptr || controlPath == nullptr) return;

  bool fits = true;
  const UINT systemLength = GetSystemDirectoryA(regsvr32Path, kPathSize);
  if (systemLength == 0 || systemLength >= static_cast<UINT>(kPathSize) ||
      !formatPath(regsvr32Path, "%s\\regsvr32.exe", regsvr32Path)) {
    regsvr32Path[0] = '\0';
    fits = false;
  }

  bool tooLong = false;
  if (!readCacheFolder(cacheFolder, &tooLong)) {
    if (tooLong) {
      fits = false;
    } else {
      // No cache folder registered: the browser's own default below the Windows folder.
      char windows[kPathSize];
      const UINT length = GetWindowsDirectoryA(windows, kPathSize);
      if (length == 0 || length >= static_cast<UINT>(kPathSize) ||
          !formatPath(cacheFolder, "%s\\Downloaded Program Files", windows))
        fits = false;
    }
  }
  if (!fits || !formatPath(controlPath, "%s\\IETorv.dll", cacheFolder)) fits = false;
  pathsFit = fits;
}

IEInstallDialog::~IEInstallDialog() {
  delete[] regsvr32Path;
  delete[] cacheFolder;
  delete[] controlPath;
}

bool IEInstallDialog::onInitDialog(HWND window) { return showAgreementPage(window); }

INT_PTR IEInstallDialog::onCommand(WPARAM wParam, LPARAM lParam) { return installerCommand(wParam, lParam); }

bool IEInstallDialog::run() {
  runTemplate(IDD_IE_INSTALL);
  return true;
}

bool IEInstallDialog::advance() {
  HWND window = dialogWindow;
  switch (page.load()) {
    case 0:
      page = -1;
      ShowWindow(GetDlgItem(window, IDC_QUESTION), SW_HIDE);
      SetDlgItemTextA(window, IDC_ADVANCE, "Ok");
      SetDlgItemTextA(window, IDC_DECLINE, "Cancel");
      ShowWindow(GetDlgItem(window, IDC_AGREEMENT_TEXT), SW_HIDE);
      ShowWindow(GetDlgItem(window, IDC_PAGE_CAPTION), SW_SHOW);
      page = 1;
      return false;
    case 1:
      page = -1;
      ShowWindow(GetDlgItem(window, IDC_DECLINE), SW_HIDE);
      ShowWindow(GetDlgItem(window, IDC_ADVANCE), SW_HIDE);
      ShowWindow(GetDlgItem(window, IDC_PAGE_CAPTION), SW_HIDE);
      install();
      page = 2;
      ShowWindow(GetDlgItem(window, IDC_FINAL_MESSAGE), SW_SHOW);
      ShowWindow(GetDlgItem(window, IDC_FINISH), SW_SHOW);
      return false;
    case 2:
      return true;
    default:
      return false;
  }
}

void IEInstallDialog::install() {
  if (!removePreviousInstall()) return;

  // A path that did not fit its buffer is never cut short: nothing is written and the user hears of it.
  char infPath[kPathSize];
  if (!pathsFit || archive == nullptr || !formatPath(infPath, "%s\\torv.inf", cacheFolder) ||
      !archive->writeMember(infPath, "torv.inf") || !archive->writeMember(controlPath, "IETorv.dll")) {
    showWriteError();
    return;
  }

  const ControlDate date = controlDate();
  const char* const arguments[] = {"/s", "/c", controlPath};
  runAndWait(regsvr32Path, arguments, 3);
  registerControl(date);
  if (composedNameTooLong) showWriteError();
}

ControlDate IEInstallDialog::controlDate() const {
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
  if (GetFileAttributesExA(controlPath, GetFileExInfoStandard, &attributes) &&
      FileTimeToSystemTime(&attributes.ftLastWriteTime, &time)) {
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

void IEInstallDialog::showWriteError() const {
  MessageBoxA(dialogWindow,
              "Error writing plugin to disk !\nTry again after closing all programs,logoff-logon or restart!", "Error",
              MB_ICONWARNING | MB_OK);
}

bool IEInstallDialog::formatPath(char* out, const char* format, ...) {
  // Formatting may read `out` itself ("%s\\x" on its own contents), so it goes through a copy.
  char text[kPathSize];
  va_list list;
  va_start(list, format);
  const int length = vsnprintf(text, sizeof text, format, list);
  va_end(list);
  if (length < 0 || length >= kPathSize) return false;
  memcpy(out, text, static_cast<size_t>(length) + 1);
  return true;
}

bool IEInstallDialog::runAndWait(const char* program, const char* const* args, int count) {
  if (program == nullptr || program[0] == '\0') return false;
  char* line = new (std::nothrow) char[kCommandLineSize];
  if (line == nullptr) return false;
  line[0] = '\0';
  size_t used = 0;
  bool fits = appendArgument(line, kCommandLineSize, &used, program);
  for (int i = 0; fits && i < count; ++i) fits = appendArgument(line, kCommandLineSize, &used, args[i]);

  bool started = false;
  if (fits) {
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);
    // The program path goes in as the application name, so nothing in the arguments can choose another program.
    started = CreateProcessA(program, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) != 0;
    if (started) {
      WaitForSingleObject(process.hProcess, INFINITE);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  delete[] line;
  return started;
}
