// The whole setup, run as a user would run it: TorvixSetup.exe starts as a separate process and is driven only
// through its windows; afterwards the machine (files, registry, the installed control) is checked from outside.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/screen_picture.h"
#include "tests/setup_driver.h"
#include "tests/support/win_test_support.h"

using namespace wintest;

namespace {

const char kSelectionCaption[] = "Select items to install";
const char kNetscapeCaption[] = "Torvix Netscape Plugin Installer";
const char kIECaption[] = "Torvix Internet Explorer Plugin Installer";
// The braces belong to the text: the three ids are used as registry key names and values, and
// kClassId and kInterfaceId are also handed to CLSIDFromString and IIDFromString, which expect
// them.
const char kClassId[] = "{5C20D7A6-94E2-11D2-B1F3-0060970C2E17}";
const char kTypeLibId[] = "{5C20D7A0-94E2-11D2-B1F3-0060970C2E17}";
const char kInterfaceId[] = "{5C20D7A5-94E2-11D2-B1F3-0060970C2E17}";
const char kNavigatorKey[] = "Software\\Netscape\\Netscape Navigator";
const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Torvix Netscape Viewer";
// Holds the plug-in folders and the altered copy of the setup. cleanMachine deletes the whole
// tree, so nothing that must outlive a test belongs here.
const char kTestRoot[] = "C:\\torvix-e2e";

// Control ids. The selection dialog and both installer dialogs use 1 and 2 for their going-on and
// declining buttons, whose captions change from page to page ("Yes"/"No", then "Ok"/"Cancel" in
// the Netscape dialog). The location edits are five ids in a row, 800 to 804.
enum { kAdvance = 1, kDecline = 2, kFinish = 3, kAgreement = 1003, kPageCaption = 1008, kFinalMessage = 1011,
       kQuestion = 1012, kList = 1027, kFirstLocation = 800 };

// The reference for an installed file: it is read from the members folder, and the checks compare
// the two contents byte for byte.
std::string member(const char* name) { return fileBytes(winePath(TORVIX_MEMBERS_DIR) + "\\" + name); }

// The registry value "0" wins, and the folder below the Windows folder is used only when that
// value cannot be read. Cleaning and checking both ask here, so they look in the same place.
std::string cacheFolder() {
  std::string folder;
  if (readString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ActiveX Cache",
                 "0", &folder)) {
    return folder;
  }
  return windowsFolder() + "\\Downloaded Program Files";
}

// ModuleUsage names a key after the file's full path. A backslash would split that name into
// nested keys, so C:\WINDOWS\a.dll has to become C:/WINDOWS/a.dll.
std::string slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Works on the machine's own registry, Windows folder and control cache, so two of these tests
// must not run at the same time on one machine. A test strings the helpers together in the order
// of the pages: startSetup, then installNetscape and/or installIE, then expectExit, and only then
// the state checks. An ASSERT that fails inside a helper returns from that helper only; the test
// itself goes on.
class SetupTest : public testing::Test {
 protected:
  // With TORVIX_SCREENSHOTS set to a folder, the walk through the pages saves a picture of each: of `dialog` with
  // its frame, or of the whole screen. Called once the page's controls show what the page must show.
  static void snapshot(const char* name, HWND dialog, ScreenPicture::Area area = ScreenPicture::Area::Window) {
    const char* folder = std::getenv("TORVIX_SCREENSHOTS");
    // Unset and empty both mean no pictures, and the wait for a settled screen is then skipped as
    // well.
    if (folder == nullptr || *folder == '\0') return;
    ScreenPicture picture;
    // Not fatal: a page that does not settle in time is reported, and the last pixels taken are
    // still saved for a look at what was there.
    EXPECT_TRUE(ScreenPicture::takeSettled(dialog, area, &picture)) << name << ": the page did not settle on screen";
    EXPECT_TRUE(picture.save(std::string(folder) + "\\" + name + ".bmp")) << name;
  }

  void SetUp() override {
    // Cleaning comes first as well as last, because a run that was broken off never reached its
    // TearDown.
    cleanMachine();
    CreateDirectoryA(kTestRoot, nullptr);
    pluginsA = std::string(kTestRoot) + "\\NavigatorA\\Plugins";
    pluginsTyped = std::string(kTestRoot) + "\\Typed";
    // CreateDirectoryA makes one level at a time, so NavigatorA must exist before its Plugins
    // folder.
    CreateDirectoryA((std::string(kTestRoot) + "\\NavigatorA").c_str(), nullptr);
    CreateDirectoryA(pluginsA.c_str(), nullptr);
    CreateDirectoryA(pluginsTyped.c_str(), nullptr);
    // Stands in for an installed Navigator 4.08. The setup is expected to find this folder by
    // itself and show it in edit 800, which installNetscape checks.
    ASSERT_TRUE(writeString(HKEY_LOCAL_MACHINE, std::string(kNavigatorKey) + "\\4.08 (en)\\Main", "Plugins Directory",
                            pluginsA));
  }

  void TearDown() override { cleanMachine(); }

  // Results are ignored, since a key or file that is not there is the usual case. It removes the
  // whole Software\Netscape tree under HKEY_LOCAL_MACHINE, not just the key SetUp writes. What a
  // newly tested install leaves behind must be added here, or the "absent" checks of later tests
  // see it.
  static void cleanMachine() {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Netscape");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUninstallKey);
    std::string classKey = std::string("CLSID\\") + kClassId;
    RegDeleteTreeA(HKEY_CLASSES_ROOT, classKey.c_str());
    const char* trees[] = {"SOFTWARE\\Classes\\Brannic.Torvix Player", "SOFTWARE\\Classes\\Brannic.Torvix Player.1",
                           "SOFTWARE\\Classes\\MIME\\Database\\Content Type\\application/x-torvix-object"};
    for (const char* tree : trees) RegDeleteTreeA(HKEY_LOCAL_MACHINE, tree);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\Classes\\TypeLib\\") + kTypeLibId).c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\Classes\\Interface\\") + kInterfaceId).c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE,
                   (std::string("SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\") + kClassId).c_str());
    // The same path is needed in two spellings: with forward slashes as a ModuleUsage key name,
    // and unchanged as a SharedDlls value name, where backslashes are allowed.
    std::string control = cacheFolder() + "\\IETorv.dll";
    RegDeleteTreeA(HKEY_LOCAL_MACHINE,
                   ("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ModuleUsage\\" + slashes(control)).c_str());
    deleteValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls", control.c_str());
    // Windows refuses to delete a file that is held open without delete sharing or is loaded as a
    // module. A test must therefore let go of the control before TearDown gets here.
    DeleteFileA(control.c_str());
    DeleteFileA((cacheFolder() + "\\torv.inf").c_str());
    DeleteFileA((windowsFolder() + "\\TVXUninst.exe").c_str());
    DeleteFileA((windowsFolder() + "\\TVXUninst.script").c_str());
    removeTree(kTestRoot);
  }

  // Starts the setup (`program`, or the built one) and answers the selection dialog: entries flipped as asked, then
  // Continue or Cancel.
  void startSetup(bool netscape, bool ie, bool pressContinue = true, const std::string& program = "") {
    // The driver ends an earlier process of its own that still runs, so one test may call
    // startSetup several times.
    ASSERT_TRUE(setup.start(program.empty() ? winePath(TORVIX_SETUP_PATH) : program));
    HWND selection = setup.waitForDialog(kSelectionCaption);
    ASSERT_NE(selection, nullptr) << "the selection dialog did not appear";
    snapshot("01-selection", selection, ScreenPicture::Area::Screen);
    // A click flips an entry, and both entries are taken to be selected at the start. Only the
    // unwanted ones are clicked: startSetup(true, false) clicks entry 1 and leaves entry 0 alone.
    if (!netscape) SetupDriver::clickListEntry(selection, kList, 0);
    if (!ie) SetupDriver::clickListEntry(selection, kList, 1);
    ASSERT_TRUE(SetupDriver::press(selection, pressContinue ? kAdvance : kDecline));
  }

  // The agreement page: the text of viewer.txt, "Yes"/"No"; answers it.
  HWND agreement(const char* caption, bool accept) {
    HWND dialog = setup.waitForDialog(caption);
    EXPECT_NE(dialog, nullptr) << caption << " did not appear";
    // ASSERT cannot be used in a function that returns a value, so the failure is reported with
    // EXPECT and passed on as null. Callers have to test for it.
    if (dialog == nullptr) return nullptr;
    // The dialog can be found by its caption before its page is filled in. The "Yes" on the button
    // tells that the agreement is showing, and the texts are compared only after that.
    EXPECT_TRUE(SetupDriver::waitUntil([&] { return SetupDriver::controlText(dialog, kAdvance) == "Yes"; }));
    EXPECT_EQ(SetupDriver::controlText(dialog, kAgreement), member("viewer.txt"));
    EXPECT_EQ(SetupDriver::controlText(dialog, kDecline), "No");
    EXPECT_TRUE(SetupDriver::visible(dialog, kQuestion));
    // The std::string on one side makes this a comparison of the texts and not of two pointers.
    snapshot(caption == std::string(kNetscapeCaption) ? "02-netscape-agreement" : "05-ie-agreement", dialog);
    EXPECT_TRUE(SetupDriver::press(dialog, accept ? kAdvance : kDecline));
    // After "Yes" the same window shows the following pages, so the caller goes on with this
    // handle. After "No" it is good only for the test against null.
    return dialog;
  }

  // Waits for the final page, dismissing warning boxes on the way (their texts are collected).
  bool finalPage(HWND dialog, std::vector<std::string>* warnings = nullptr) {
    // Each poll answers at most one box and then looks for the finish button, so several boxes in
    // a row are worked off one by one within the 60 seconds.
    bool reached = SetupDriver::waitUntil(
        [&] {
          if (HWND box = setup.anyDialog(dialog)) {
            if (SetupDriver::text(box) == "Warning!" || SetupDriver::text(box) == "Error") {
              // A message box with an icon has one Static for the icon and one for the message.
              // Going through them and keeping the last text that is not empty picks the message,
              // whichever comes first.
              HWND label = FindWindowExA(box, nullptr, "Static", nullptr);
              std::string message;
              while (label != nullptr) {
                std::string t = SetupDriver::text(label);
                if (!t.empty()) message = t;
                label = FindWindowExA(box, label, "Static", nullptr);
              }
              // Without a vector the box is dismissed all the same and its text is dropped. A test
              // that cares about warnings has to pass one.
              if (warnings) warnings->push_back(message);
              SetupDriver::press(box, IDOK);
              // Gives the box time to close. If the next poll still found it, its text would be
              // collected twice, and the tests that expect exactly one warning would fail.
              Sleep(200);
            }
          }
          return SetupDriver::visible(dialog, kFinish);
        },
        60000);
    if (!reached) return false;
    EXPECT_TRUE(SetupDriver::visible(dialog, kFinalMessage));
    // The finish button replaces the other two, so a visible one here means the page was only half
    // switched.
    EXPECT_FALSE(SetupDriver::visible(dialog, kAdvance));
    EXPECT_FALSE(SetupDriver::visible(dialog, kDecline));
    return true;
  }

  // The Netscape dialog from the agreement to the end: locations as found, `typed` typed into edit 801.
  void installNetscape(const std::string& typed, std::vector<std::string>* warnings = nullptr) {
    HWND dialog = agreement(kNetscapeCaption, true);
    ASSERT_NE(dialog, nullptr);
    // The caption stays the same from page to page; the first location edit becoming visible is
    // the sign that the agreement has given way to the locations.
    ASSERT_TRUE(SetupDriver::waitUntil([&] { return SetupDriver::visible(dialog, kFirstLocation); }));
    EXPECT_EQ(SetupDriver::controlText(dialog, kAdvance), "Ok");
    EXPECT_EQ(SetupDriver::controlText(dialog, kDecline), "Cancel");
    EXPECT_EQ(SetupDriver::controlText(dialog, kFirstLocation), pluginsA);
    // SetUp registers a single Navigator folder, so edits 801 to 804 must be empty.
    for (int i = 1; i < 5; ++i) EXPECT_EQ(SetupDriver::controlText(dialog, kFirstLocation + i), "");
    // An empty `typed` leaves edit 801 alone, and the install then goes to the found location
    // only.
    if (!typed.empty()) SetupDriver::type(dialog, kFirstLocation + 1, typed);
    snapshot("03-netscape-locations", dialog);
    ASSERT_TRUE(SetupDriver::press(dialog, kAdvance));
    ASSERT_TRUE(finalPage(dialog, warnings));
    // Expected after warnings too: the tests with a missing folder and with a damaged jar also
    // pass through here.
    EXPECT_EQ(SetupDriver::controlText(dialog, kFinalMessage), "Installation Complete");
    snapshot("04-netscape-complete", dialog);
    ASSERT_TRUE(SetupDriver::press(dialog, kFinish));
  }

  // The final page's text is not compared, unlike in installNetscape. The test with a locked
  // control, whose install ends in an error box, uses this helper as well.
  void installIE(std::vector<std::string>* warnings = nullptr) {
    HWND dialog = agreement(kIECaption, true);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(SetupDriver::waitUntil([&] { return SetupDriver::visible(dialog, kPageCaption); }));
    EXPECT_EQ(SetupDriver::controlText(dialog, kPageCaption),
              "Click OK to install the internet explorer plugin on your system");
    snapshot("06-ie-confirmation", dialog);
    ASSERT_TRUE(SetupDriver::press(dialog, kAdvance));
    ASSERT_TRUE(finalPage(dialog, warnings));
    snapshot("07-ie-complete", dialog);
    ASSERT_TRUE(SetupDriver::press(dialog, kFinish));
  }

  // The state checks belong after this call: once the process has ended, nothing it writes can
  // still be under way.
  void expectExit() {
    DWORD code = 1;
    ASSERT_TRUE(setup.waitForExit(30000, &code)) << "the setup did not end";
    EXPECT_EQ(code, 0u);
  }

  // `locations` must be in the order of the edits, the found one before the typed one, because the
  // script is compared as one text.
  void expectNetscapeInstalled(const std::vector<std::string>& locations) {
    std::string script;
    for (const std::string& location : locations) {
      EXPECT_EQ(fileBytes(location + "\\NPTorvixP.dll"), member("NPTorvixP.dll")) << location;
      EXPECT_EQ(fileBytes(location + "\\Torvix\\Interface\\NNTorvix.jar"), member("NNTorvix.jar")) << location;
      // Two lines for each location, ending in CR LF: the plug-in, then its folder marked with a
      // star. For C:\torvix-e2e\Typed these are C:\torvix-e2e\Typed\NPTorvixP.dll and
      // *C:\torvix-e2e\Typed\Torvix. As the whole file is compared, lines added again by a second
      // install would show.
      script += location + "\\NPTorvixP.dll\r\n*" + location + "\\Torvix\r\n";
    }
    EXPECT_EQ(fileBytes(windowsFolder() + "\\TVXUninst.exe"), member("TVXUninst.exe"));
    EXPECT_EQ(fileBytes(windowsFolder() + "\\TVXUninst.script"), script);
    std::string value;
    EXPECT_TRUE(readString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName", &value));
    EXPECT_EQ(value, "Torvix Netscape Viewer");
    EXPECT_TRUE(readString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", &value));
    // A bare file name without a folder; the uninstall test puts the Windows folder in front of
    // it.
    EXPECT_EQ(value, "TVXUninst.exe");
  }

  // Looks at the found location only, which is enough as long as the callers type no second one.
  void expectNetscapeAbsent() {
    EXPECT_FALSE(pathExists(pluginsA + "\\NPTorvixP.dll"));
    EXPECT_FALSE(pathExists(windowsFolder() + "\\TVXUninst.exe"));
    EXPECT_FALSE(pathExists(windowsFolder() + "\\TVXUninst.script"));
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
  }

  void expectIEInstalled() {
    std::string cache = cacheFolder();
    std::string control = cache + "\\IETorv.dll";
    EXPECT_EQ(fileBytes(cache + "\\torv.inf"), member("torv.inf"));
    EXPECT_EQ(fileBytes(control), member("IETorv.dll"));
    std::string classKey = std::string("SOFTWARE\\Classes\\CLSID\\") + kClassId;
    std::string du = std::string("SOFTWARE\\Microsoft\\Code Store Database\\Distribution Units\\") + kClassId;
    std::string typeLib = std::string("SOFTWARE\\Classes\\TypeLib\\") + kTypeLibId + "\\1.0";
    std::string iface = std::string("SOFTWARE\\Classes\\Interface\\") + kInterfaceId;
    // The class key holds the control's short path, in InprocServer32 and ToolboxBitmap32, while
    // the type library, Distribution Units, ModuleUsage and SharedDlls hold the long one.
    std::string shortControl = shortPath(control);
    // A null `name` means the key's default value. An empty `data` still demands that the value
    // exists, since reading it must succeed.
    struct Row {
      HKEY root;
      std::string key;
      const char* name;
      std::string data;
    };
    // One row keeps a pointer into `control`, so that string must not change or go away while the
    // table is in use. The first row reads through HKEY_CLASSES_ROOT, the merged view, what the
    // second reads from the machine's own branch.
    const Row rows[] = {
        {HKEY_CLASSES_ROOT, std::string("CLSID\\") + kClassId, nullptr, "Torvix Player"},
        {HKEY_LOCAL_MACHINE, classKey, nullptr, "Torvix Player"},
        {HKEY_LOCAL_MACHINE, classKey + "\\InprocServer32", nullptr, shortControl},
        {HKEY_LOCAL_MACHINE, classKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {HKEY_LOCAL_MACHINE, classKey + "\\MiscStatus", nullptr, "0"},
        {HKEY_LOCAL_MACHINE, classKey + "\\MiscStatus\\1", nullptr, "131473"},
        {HKEY_LOCAL_MACHINE, classKey + "\\ProgID", nullptr, "Brannic.Torvix Player.1"},
        {HKEY_LOCAL_MACHINE, classKey + "\\ToolboxBitmap32", nullptr, shortControl + ", 1"},
        {HKEY_LOCAL_MACHINE, classKey + "\\TypeLib", nullptr, kTypeLibId},
        {HKEY_LOCAL_MACHINE, classKey + "\\Version", nullptr, "1.0"},
        {HKEY_LOCAL_MACHINE, classKey + "\\VersionIndependentProgID", nullptr, "Brannic.Torvix Player"},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Brannic.Torvix Player", nullptr, "Torvix Player"},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Brannic.Torvix Player\\CurVer", nullptr, "Brannic.Torvix Player.1"},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Brannic.Torvix Player.1", nullptr, "Torvix Player"},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Brannic.Torvix Player.1\\CLSID", nullptr, kClassId},
        {HKEY_LOCAL_MACHINE, typeLib, nullptr, "IETorvixP 1.0 Type Library"},
        {HKEY_LOCAL_MACHINE, typeLib + "\\0\\win32", nullptr, control},
        {HKEY_LOCAL_MACHINE, typeLib + "\\FLAGS", nullptr, "0"},
        {HKEY_LOCAL_MACHINE, typeLib + "\\HELPDIR", nullptr, cache},
        {HKEY_LOCAL_MACHINE, du, "Installer", "MSICD"},
        {HKEY_LOCAL_MACHINE, du + "\\Contains\\Files", control.c_str(), ""},
        {HKEY_LOCAL_MACHINE, du + "\\DownloadInformation", "CODEBASE",
         "https://download.torvix.example/download/torv.cab"},
        {HKEY_LOCAL_MACHINE, du + "\\DownloadInformation", "INF", cache + "\\torv.inf"},
        {HKEY_LOCAL_MACHINE, du + "\\InstalledVersion", nullptr, "3,3,0,27"},
        {HKEY_LOCAL_MACHINE, du + "\\InstalledVersion", "LastModified", "Mon, 5 Jul 1999 9:3:7 GMT"},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ModuleUsage\\" + slashes(control),
         ".Owner", kClassId},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ModuleUsage\\" + slashes(control),
         kClassId, ""},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\MIME\\Database\\Content Type\\application/x-torvix-object", "CLSID",
         kClassId},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\MIME\\Database\\Content Type\\application/x-torvix-object",
         "Extension", ".tvo"},
        {HKEY_LOCAL_MACHINE, iface, nullptr, "ITorvixP"},
        {HKEY_LOCAL_MACHINE, iface + "\\ProxyStubClsid", nullptr, "{00020424-0000-0000-C000-000000000046}"},
        {HKEY_LOCAL_MACHINE, iface + "\\ProxyStubClsid32", nullptr, "{00020424-0000-0000-C000-000000000046}"},
        {HKEY_LOCAL_MACHINE, iface + "\\TypeLib", nullptr, kTypeLibId},
        {HKEY_LOCAL_MACHINE, iface + "\\TypeLib", "Version", "1.0"},
    };
    for (const Row& row : rows) {
      // Fresh for each row, so that a value that could not be read is not compared with the one
      // before it. The checks do not stop at the first mismatch: one run lists them all.
      std::string value;
      EXPECT_TRUE(readString(row.root, row.key, row.name, &value)) << row.key << " " << (row.name ? row.name : "");
      EXPECT_EQ(value, row.data) << row.key << " " << (row.name ? row.name : "(default)");
    }
    // For these keys only their existence is checked, so they are kept apart from the table of
    // values.
    const char* keysOnly[] = {"\\Control", "\\EnableFullPage", "\\EnableFullPage\\.tvo",
                              "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", "\\Programmable"};
    for (const char* suffix : keysOnly) EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, classKey + suffix)) << suffix;
    EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, du + "\\Contains"));
    // Starts at 99 because the expected value is 0: a read that failed must not look like a match.
    DWORD number = 99;
    EXPECT_TRUE(readDword(HKEY_LOCAL_MACHINE, du, "SystemComponent", &number));
    EXPECT_EQ(number, 0u);
    EXPECT_TRUE(readDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls",
                          control.c_str(), &number));
    // SharedDlls counts the users of a file. It must be 1 after a second install over the first as
    // well, not 2.
    EXPECT_EQ(number, 1u);
    // Only the control's own registration (DllRegisterServer, run by Wine's regsvr32) writes this key; the
    // installer's table does not.
    std::string progIdClass;
    EXPECT_TRUE(readString(HKEY_CLASSES_ROOT, "Brannic.Torvix Player\\CLSID", nullptr, &progIdClass))
        << "the registration server did not run on the control";
    EXPECT_EQ(progIdClass, kClassId);
  }

  // Goes beyond the registry rows: COM finds the control through its registration, loads it into
  // the test process and creates an object that must answer to its own interface.
  void expectControlCreatable() {
    // S_FALSE, for a thread that has COM already, counts as success too and needs its
    // CoUninitialize just the same.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    CLSID classId;
    IID interfaceId;
    wchar_t wide[64];
    // An id with its braces is 38 characters, 39 with the closing null, so 64 are plenty.
    MultiByteToWideChar(CP_ACP, 0, kClassId, -1, wide, 64);
    CLSIDFromString(wide, &classId);
    MultiByteToWideChar(CP_ACP, 0, kInterfaceId, -1, wide, 64);
    IIDFromString(wide, &interfaceId);
    IUnknown* object = nullptr;
    HRESULT created = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                       reinterpret_cast<void**>(&object));
    EXPECT_TRUE(SUCCEEDED(created)) << std::hex << created;
    if (object) {
      IUnknown* dispatch = nullptr;
      EXPECT_TRUE(SUCCEEDED(object->QueryInterface(interfaceId, reinterpret_cast<void**>(&dispatch))));
      if (dispatch) dispatch->Release();
      // The object must go before CoUninitialize, which unloads the control. After that the test
      // process no longer keeps the file from being deleted in TearDown.
      object->Release();
    }
    CoUninitialize();
  }

  void expectIEAbsent() {
    EXPECT_FALSE(pathExists(cacheFolder() + "\\IETorv.dll"));
    EXPECT_FALSE(pathExists(cacheFolder() + "\\torv.inf"));
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Classes\\CLSID\\") + kClassId));
  }

  // A run that installs both components, the Netscape one in the found location and a typed one.
  void installBoth() {
    // One process shows both installers, the Netscape one first; the Internet Explorer dialog is
    // waited for only after Finish was pressed in the other.
    startSetup(true, true);
    installNetscape(pluginsTyped);
    installIE();
    expectExit();
  }

  void expectBothInstalled() {
    expectNetscapeInstalled({pluginsA, pluginsTyped});
    expectIEInstalled();
    expectControlCreatable();
  }

  SetupDriver setup;
  std::string pluginsA;
  std::string pluginsTyped;
};

TEST_F(SetupTest, BothComponentsInstallEverything) {
  installBoth();
  expectBothInstalled();
}

TEST_F(SetupTest, EachComponentAlone) {
  startSetup(true, false);
  installNetscape("");
  expectExit();
  expectNetscapeInstalled({pluginsA});
  expectIEAbsent();

  // Takes the first half's install away, so that what the second half finds is its own work. The
  // test folders and the Navigator key go with it, and SetUp makes them again.
  cleanMachine();
  SetUp();
  startSetup(false, true);
  installIE();
  expectExit();
  expectIEInstalled();
  expectNetscapeAbsent();
}

// Declining anywhere installs nothing and the program ends normally.
struct CancelCase {
  // Also the end of the test's name, so it must be unique and consist of letters, digits or
  // underscores.
  const char* name;
  // Chooses the only component installed: true selects Netscape alone, false Internet Explorer
  // alone.
  bool netscape;
  int page;  // 0 selection, 1 agreement ("No"), 2 second page ("Cancel")
};

class SetupCancelTest : public SetupTest, public testing::WithParamInterface<CancelCase> {};

TEST_P(SetupCancelTest, LeavesTheMachineUnchanged) {
  const CancelCase& c = GetParam();
  // Page 0 declines right here in the selection dialog, and no agreement follows.
  startSetup(c.netscape, !c.netscape, c.page != 0);
  if (c.page > 0) {
    // Page 1 answers "No" and is done. Page 2 has to answer "Yes" to reach the page it cancels.
    HWND dialog = agreement(c.netscape ? kNetscapeCaption : kIECaption, c.page == 2);
    ASSERT_NE(dialog, nullptr);
    if (c.page == 2) {
      // The same button reads "No" on the agreement and "Cancel" on the next page. Without the
      // wait the press could still land on the agreement, and the case would test page 1 again.
      ASSERT_TRUE(SetupDriver::waitUntil([&] { return SetupDriver::controlText(dialog, kDecline) == "Cancel"; }));
      ASSERT_TRUE(SetupDriver::press(dialog, kDecline));
    }
  }
  expectExit();
  expectNetscapeAbsent();
  expectIEAbsent();
}

INSTANTIATE_TEST_SUITE_P(Pages, SetupCancelTest,
                         testing::Values(CancelCase{"Selection", true, 0}, CancelCase{"NetscapeAgreement", true, 1},
                                         CancelCase{"NetscapeLocations", true, 2}, CancelCase{"IEAgreement", false, 1},
                                         CancelCase{"IEConfirmation", false, 2}),
                         [](const testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

TEST_F(SetupTest, NoOnTheNetscapeAgreementStillLeadsToInternetExplorer) {
  startSetup(true, true);
  // "No" turns down this component alone: the setup goes on to the next installer instead of
  // ending.
  ASSERT_NE(agreement(kNetscapeCaption, false), nullptr);
  installIE();
  expectExit();
  expectNetscapeAbsent();
  expectIEInstalled();
}

TEST_F(SetupTest, SecondInstallOverTheFirstEndsInTheSameState) {
  installBoth();
  // Catches what adds up when repeated: the script must still have two lines for each location,
  // and the SharedDlls count must still be 1.
  installBoth();
  expectBothInstalled();
}

TEST_F(SetupTest, TheInstalledUninstallerRemovesTheNetscapeInstall) {
  std::string unrelated = pluginsA + "\\Torvix\\notes.txt";
  startSetup(true, false);
  installNetscape(pluginsTyped);
  expectExit();
  expectNetscapeInstalled({pluginsA, pluginsTyped});
  {
    // The unnamed stream closes the file at the end of the statement, so it is not open when the
    // uninstaller runs.
    std::ofstream(unrelated) << "the user's own file";
  }
  std::string other = pluginsTyped + "\\other-plugin.dll";
  {
    std::ofstream(other) << "another product";
  }

  // As Add/Remove Programs starts it: the registered UninstallString, from the Windows folder.
  std::string command;
  ASSERT_TRUE(readString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", &command));
  SetupDriver uninstaller;
  ASSERT_TRUE(uninstaller.start(windowsFolder() + "\\" + command, "", windowsFolder().c_str()));
  DWORD code = 99;
  bool ended = SetupDriver::waitUntil(
      [&] {
        if (HWND box = uninstaller.anyDialog()) {
          // The question has a "Yes" button and the closing message only "OK", so "Yes" is tried
          // first and "OK" when it cannot be pressed.
          if (!SetupDriver::press(box, IDYES)) SetupDriver::press(box, IDOK);
          Sleep(200);
        }
        // A wait of 0 only asks whether the process has ended. A longer one would hold up the loop
        // while a box waits for its answer.
        return uninstaller.waitForExit(0, &code);
      },
      60000);
  ASSERT_TRUE(ended);
  EXPECT_EQ(code, 0u);
  for (const std::string& location : {pluginsA, pluginsTyped}) {
    EXPECT_FALSE(pathExists(location + "\\NPTorvixP.dll"));
    EXPECT_FALSE(pathExists(location + "\\Torvix\\Interface\\NNTorvix.jar"));
    EXPECT_FALSE(pathExists(location + "\\Torvix\\Interface"));
  }
  // The notes keep the first location's Torvix folder alive. The second has nothing foreign in its
  // Torvix folder, which must go, while the other plug-in beside it stays.
  EXPECT_TRUE(pathExists(unrelated));
  EXPECT_TRUE(pathExists(other));
  EXPECT_FALSE(pathExists(pluginsTyped + "\\Torvix"));
  EXPECT_FALSE(pathExists(windowsFolder() + "\\TVXUninst.script"));
}

TEST_F(SetupTest, AMissingTargetFolderWarnsAndKeepsTheOtherLocation) {
  std::string missing = std::string(kTestRoot) + "\\NoSuchFolder\\Plugins";
  startSetup(true, false);
  std::vector<std::string> warnings;
  installNetscape(missing, &warnings);
  expectExit();
  // One warning for the whole run, however many files could not be written to the missing folder.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "One or more file operation failed!\nTry again after closing all programs,logoff-logon or restart!");
  EXPECT_EQ(fileBytes(pluginsA + "\\NPTorvixP.dll"), member("NPTorvixP.dll"));
  // The setup must not create the missing folder on its own to make the install succeed.
  EXPECT_FALSE(pathExists(missing + "\\NPTorvixP.dll"));
}

// A copy of the built program whose archive has one byte of the jar's record header changed (its parent index): the
// record is dropped, the intact checksum record still lists the jar, and the seal no longer matches. The jar is a
// failed file, with the warning at the end; nothing is left under its name, and the rest installs whole.
TEST_F(SetupTest, ADamagedJarIsAFailedFileWithTheWarning) {
  std::string damaged;
  ASSERT_TRUE(readFile(winePath(TORVIX_DAMAGED_JAR_ARCHIVE), &damaged)) << TORVIX_DAMAGED_JAR_ARCHIVE;
  // Below the test root, so that TearDown removes the altered program too; the built one stays
  // untouched.
  const std::string copy = std::string(kTestRoot) + "\\TorvixSetup.exe";
  ASSERT_TRUE(CopyFileA(winePath(TORVIX_SETUP_PATH).c_str(), copy.c_str(), FALSE));
  // FALSE keeps the program's other resources; TRUE would drop them.
  HANDLE update = BeginUpdateResourceA(copy.c_str(), FALSE);
  ASSERT_NE(update, nullptr);
  // Type, number and language together name a resource. With another language this would add a
  // second archive beside the built one instead of replacing it.
  ASSERT_TRUE(UpdateResourceA(update, "BINARY", MAKEINTRESOURCEA(113), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                              damaged.data(), static_cast<DWORD>(damaged.size())));
  // FALSE writes the change into the file; TRUE would throw it away.
  ASSERT_TRUE(EndUpdateResourceA(update, FALSE));

  startSetup(true, false, true, copy);
  std::vector<std::string> warnings;
  installNetscape("", &warnings);
  expectExit();
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "One or more file operation failed!\nTry again after closing all programs,logoff-logon or "
                          "restart!"});
  EXPECT_FALSE(pathExists(pluginsA + "\\Torvix\\Interface\\NNTorvix.jar"));
  EXPECT_EQ(fileBytes(pluginsA + "\\NPTorvixP.dll"), member("NPTorvixP.dll"));
  EXPECT_EQ(fileBytes(windowsFolder() + "\\TVXUninst.exe"), member("TVXUninst.exe"));
}

// Its registration is gone by then: the user is told to close the programs and try again.
TEST_F(SetupTest, ALockedEarlierControlEndsTheIEInstallWithoutWritingAndWithTheWriteError) {
  startSetup(false, true);
  installIE();
  expectExit();
  std::string inf = cacheFolder() + "\\torv.inf";
  {
    // A marker in place of the real file: if the second install wrote its torv.inf, the final
    // comparison would no longer find "earlier".
    std::ofstream(inf, std::ios::binary) << "earlier";
  }
  // A running browser holds the control loaded: it cannot be deleted.
  HANDLE lock = CreateFileA((cacheFolder() + "\\IETorv.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  // The handle shares reading but not deletion, which makes Windows refuse to delete the file for
  // as long as it is open.
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  startSetup(false, true);
  std::vector<std::string> warnings;
  installIE(&warnings);
  expectExit();
  // Must come before TearDown, which could not delete the control otherwise.
  CloseHandle(lock);
  EXPECT_EQ(warnings, std::vector<std::string>{"Error writing plugin to disk !\nTry again after closing all programs,"
                                               "logoff-logon or restart!"});
  EXPECT_EQ(fileBytes(inf), "earlier");
}

}  // namespace
