// The dialog framework driven under Wine: the agreement page of templates 101 and 124, the installer command
// handling (advance, end, browse) and the folder browser, through a minimal installer dialog.
#include "shell/modal_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "resources/resource.h"
#include "tests/support/dialog_test_driver.h"
#include "shell/install_archive.h"
#include "tests/support/win_test_support.h"

namespace {

// An installer dialog whose page machine only moves between the pages the framework cares about: page 0 advances
// to 1, page 2 lets the dialog end, page -1 (busy) refuses.
class PageDialog : public ModalDialog {
 public:
  PageDialog(int templateId, InstallArchive* source) : ModalDialog(GetModuleHandleA(nullptr)), templateId(templateId) {
    archive = source;
  }

  bool advance() override {
    ++advances;
    switch (page.load()) {
      case 0:
        page = 1;
        return false;
      case 2:
        return true;
      default:
        return false;
    }
  }

  bool run() override {
    result = runTemplate(templateId);
    return true;
  }

  int templateId;
  INT_PTR result = -100;
  std::atomic<int> advances{0};
};

const char* captionOf(int templateId) {
  return templateId == IDD_NETSCAPE_INSTALL ? "Torvix Netscape Plugin Installer"
                                            : "Torvix Internet Explorer Plugin Installer";
}

class ArchiveFixture : public ::testing::Test {
 protected:
  void open(const std::string& bytes) {
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(archive.openBytes(bytes.data(), static_cast<int32_t>(bytes.size())));
  }

  void drive(PageDialog& dialog, const std::function<void(DialogTestDriver&)>& script) {
    DialogTestDriver::drive(captionOf(dialog.templateId), [&dialog] { return dialog.run(); }, script);
  }

  InstallArchive archive;
};

class InstallerDialogTest : public ArchiveFixture, public ::testing::WithParamInterface<int> {};

TEST_P(InstallerDialogTest, AgreementPageShowsViewerTextUpToItsFirstZeroByte) {
  open(shell_test::buildArchive({{"other.txt", "not this"},
                                 {"viewer.txt", std::string("License line one\r\nline two\0after the zero", 41)}}));
  PageDialog dialog(GetParam(), &archive);
  drive(dialog, [](DialogTestDriver& driver) {
    EXPECT_EQ(driver.text(IDC_AGREEMENT_TEXT), "License line one\r\nline two");
    EXPECT_TRUE(driver.visible(IDC_AGREEMENT_TEXT));
    EXPECT_TRUE(driver.visible(IDC_QUESTION));
    EXPECT_EQ(driver.text(IDC_QUESTION),
              "Do you accept all the terms of the preceding License Agreement? You must accept this agreement to "
              "install the Torvix Viewer !");
    EXPECT_EQ(driver.text(IDC_ADVANCE), "Yes");
    EXPECT_EQ(driver.text(IDC_DECLINE), "No");
    EXPECT_TRUE(driver.visible(IDC_ADVANCE));
    EXPECT_TRUE(driver.visible(IDC_DECLINE));
    EXPECT_FALSE(driver.visible(IDC_FINISH));
    EXPECT_FALSE(driver.visible(IDC_FINAL_MESSAGE));
    EXPECT_FALSE(driver.visible(IDC_PAGE_CAPTION));
    // The second and final pages' controls of template 101 wait hidden.
    for (int id : {800, 801, 802, 803, 804, 1019, 1020, 1021, 1022, 1023, IDC_PROGRESS}) {
      if (driver.control(id) != nullptr) {
        EXPECT_FALSE(driver.visible(id)) << "control " << id;
      }
    }
    // The progress label exists only in template 101, where the agreement page hides it.
    if (driver.control(IDC_PROGRESS_LABEL) != nullptr) {
      EXPECT_FALSE(driver.visible(IDC_PROGRESS_LABEL));
    }
    driver.click(IDC_DECLINE);
  });
  EXPECT_EQ(dialog.result, IDC_DECLINE);
  EXPECT_EQ(dialog.advances.load(), 0);
}

TEST_P(InstallerDialogTest, MissingViewerTextLeavesTheAgreementEmpty) {
  open(shell_test::buildArchive({{"VIEWER.TXT.bak", "no"}}));
  PageDialog dialog(GetParam(), &archive);
  drive(dialog, [](DialogTestDriver& driver) {
    EXPECT_EQ(driver.text(IDC_AGREEMENT_TEXT), "");
    EXPECT_EQ(driver.text(IDC_ADVANCE), "Yes");
    driver.click(IDC_DECLINE);
  });
  EXPECT_EQ(dialog.result, IDC_DECLINE);
}

// A damaged agreement is shown as far as it arrived: its record claims more bytes than it holds.
TEST_P(InstallerDialogTest, ViewerTextCutShortShowsWhatArrived) {
  open(shell_test::buildDamagedArchive({{"viewer.txt", "License terms as far as they came"}}, "viewer.txt",
                                       shell_test::Damage::CutShort));
  ASSERT_TRUE(archive.isDamaged("viewer.txt"));
  PageDialog dialog(GetParam(), &archive);
  drive(dialog, [](DialogTestDriver& driver) {
    EXPECT_EQ(driver.text(IDC_AGREEMENT_TEXT), "License terms as far as they came");
    driver.click(IDC_DECLINE);
  });
  EXPECT_EQ(dialog.result, IDC_DECLINE);
}

TEST_P(InstallerDialogTest, ButtonsOneAndThreeDoNothingWhileBusyAndThreeEndsTheFinalPage) {
  open(shell_test::buildArchive({{"viewer.txt", "terms"}}));
  PageDialog dialog(GetParam(), &archive);
  drive(dialog, [&dialog](DialogTestDriver& driver) {
    driver.click(IDC_ADVANCE);  // "Yes": page 0 -> 1, the dialog stays
    EXPECT_EQ(dialog.page.load(), 1);
    dialog.page = -1;
    driver.command(IDC_ADVANCE);
    driver.command(IDC_FINISH);
    EXPECT_FALSE(driver.ended());
    EXPECT_EQ(dialog.advances.load(), 3);
    dialog.page = 2;
    driver.command(IDC_FINISH);
    EXPECT_TRUE(DialogTestDriver::waitFor([&driver] { return driver.ended(); }));
  });
  EXPECT_EQ(dialog.result, IDC_FINISH);
}

// Escape, the close box and button 2 end the dialog with result 2 on every page, busy included.
struct CloseCase {
  const char* name;
  int page;
  int how;  // 0 Escape (IDCANCEL), 1 the close box (SC_CLOSE), 2 button 2
};

class InstallerCloseTest : public ArchiveFixture, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(InstallerCloseTest, EndsWithResultTwo) {
  const CloseCase& close = GetParam();
  open(shell_test::buildArchive({{"viewer.txt", "terms"}}));
  PageDialog dialog(IDD_IE_INSTALL, &archive);
  drive(dialog, [&dialog, &close](DialogTestDriver& driver) {
    dialog.page = close.page;
    if (close.how == 0) SendMessageA(driver.window(), WM_COMMAND, IDCANCEL, 0);
    if (close.how == 1) SendMessageA(driver.window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    if (close.how == 2) driver.click(IDC_DECLINE);
    EXPECT_TRUE(DialogTestDriver::waitFor([&driver] { return driver.ended(); }));
  });
  EXPECT_EQ(dialog.result, IDC_DECLINE);
  EXPECT_EQ(dialog.advances.load(), 0);
}

const CloseCase kCloseCases[] = {
    {"EscapeOnAgreement", 0, 0}, {"CloseBoxOnAgreement", 0, 1}, {"NoOnAgreement", 0, 2},
    {"EscapeOnSecondPage", 1, 0}, {"CloseBoxOnFinalPage", 2, 1}, {"EscapeWhileBusy", -1, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, InstallerCloseTest, ::testing::ValuesIn(kCloseCases),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Templates, InstallerDialogTest, ::testing::Values(IDD_NETSCAPE_INSTALL, IDD_IE_INSTALL),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == IDD_NETSCAPE_INSTALL ? "Netscape" : "Explorer");
                         });

// The browse buttons of template 101 open the shell's folder browser for the edit beside them.
class BrowseTest : public ArchiveFixture {
 protected:
  // Presses browse button `button`, lets `inBrowser` act on the browser window, and returns the edit's text.
  std::string browse(DialogTestDriver& driver, int button, const std::function<void(HWND)>& inBrowser) {
    PostMessageA(driver.window(), WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    HWND browser = DialogTestDriver::findDialog(nullptr, driver.window(), driver.window());
    EXPECT_NE(browser, nullptr) << "no folder browser for button " << button;
    if (browser == nullptr) return std::string();
    inBrowser(browser);
    EXPECT_TRUE(DialogTestDriver::waitFor([browser] { return !IsWindow(browser); }));
    // The edit is set after the browser has returned; a message round trip orders us after it.
    SendMessageA(driver.window(), WM_NULL, 0, 0);
    return driver.text(button - IDC_BROWSE_TO_LOCATION);
  }

  // The texts of every child of `window`.
  static std::string childTexts(HWND window) {
    std::string texts;
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
      texts += wintest::windowText(child) + "\n";
    }
    return texts;
  }
};

TEST_F(BrowseTest, CancelKeepsTheTextCutToTheBufferAndOkTakesThePreselectedFolder) {
  open(shell_test::buildArchive({{"viewer.txt", "terms"}}));
  PageDialog dialog(IDD_NETSCAPE_INSTALL, &archive);
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, sizeof windows);
  const std::string longText(300, 'p');
  drive(dialog, [&](DialogTestDriver& driver) {
    driver.setText(IDC_LOCATION_FIRST, longText);
    const std::string afterCancel =
        browse(driver, IDC_BROWSE_FIRST, [](HWND browser) { PostMessageA(browser, WM_COMMAND, IDCANCEL, 0); });
    EXPECT_EQ(afterCancel, longText.substr(0, 259));

    driver.setText(IDC_LOCATION_FIRST + 3, windows);
    std::string status;
    const std::string afterOk = browse(driver, IDC_BROWSE_FIRST + 3, [&status](HWND browser) {
      // The preselection arrives as a selection change, whose path becomes the status text.
      DialogTestDriver::waitFor([&] {
        status = childTexts(browser);
        return status.find(":\\") != std::string::npos;
      });
      PostMessageA(browser, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(lstrcmpiA(afterOk.c_str(), windows), 0) << afterOk;
    EXPECT_NE(status.find(windows), std::string::npos) << status;
    // The other edits are untouched.
    EXPECT_EQ(driver.text(IDC_LOCATION_FIRST + 1), "");
    driver.click(IDC_DECLINE);
  });
}

}  // namespace
