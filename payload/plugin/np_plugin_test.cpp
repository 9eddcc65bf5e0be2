// Loads the built NPTorvixP.dll the way a browser does: by its exported names and its version resource.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "payload/member_path.h"
#include "payload/plugin/np_plugin_api.h"

namespace {

// Each test gets a freshly loaded library and looks its functions up by exported name, so a build
// that lost an export fails here even if the code behind it is right.
class PluginLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = memberPath("NPTorvixP.dll");
    module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr) << path << " error " << GetLastError();
    // The three lookups are not asserted here, so a missing export shows up in the export test by
    // name instead of stopping every test in SetUp.
    getEntryPoints = exportedFunction<NP_GetEntryPointsFunc>(module, "NP_GetEntryPoints");
    initialize = exportedFunction<NP_InitializeFunc>(module, "NP_Initialize");
    shutdown = exportedFunction<NP_ShutdownFunc>(module, "NP_Shutdown");
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, and then module is still null.
    if (module != nullptr) FreeLibrary(module);
  }

  // The string value name of the version resource's first translation, or "<missing>".
  std::string versionString(const char* name) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return "<missing>";
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return "<missing>";
    struct Translation {
      WORD language;
      WORD codePage;
    }* translation = nullptr;
    UINT length = 0;
    // The length comes back in bytes and the block may list several translations. At least 4 bytes
    // are needed for one language and code page pair, and only the first pair is used.
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
        length < sizeof *translation) {
      return "<missing>";
    }
    char query[128];
    // String tables are keyed by eight hex digits, language first: 0x0409 with code page 0x04E4
    // gives "\StringFileInfo\040904e4\MIMEType". The %04x keeps the leading zeros the key needs.
    snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translation->language, translation->codePage, name);
    char* value = nullptr;
    if (!VerQueryValueA(block.data(), query, reinterpret_cast<void**>(&value), &length) || value == nullptr) {
      return "<missing>";
    }
    // value points into block, which is freed on return; the std::string result copies the text
    // first.
    return value;
  }

  std::string path;
  HMODULE module = nullptr;
  NP_GetEntryPointsFunc getEntryPoints = nullptr;
  NP_InitializeFunc initialize = nullptr;
  NP_ShutdownFunc shutdown = nullptr;
};

TEST_F(PluginLibraryTest, ExportsTheThreeEntryPointsByPlainName) {
  EXPECT_NE(getEntryPoints, nullptr);
  EXPECT_NE(initialize, nullptr);
  EXPECT_NE(shutdown, nullptr);
}

TEST_F(PluginLibraryTest, VersionResourceDeclaresMimeTypeAndExtension) {
  EXPECT_EQ(versionString("MIMEType"), "application/x-torvix-object");
  EXPECT_EQ(versionString("FileExtents"), "tvo");
  EXPECT_EQ(versionString("OriginalFilename"), "NPTorvixP.dll");
}

TEST_F(PluginLibraryTest, StartsAnInstanceAndTakesAStream) {
  ASSERT_NE(getEntryPoints, nullptr);
  // The version holds the major number in the high byte and the minor in the low one, here 0.11.
  // The members not named are zero, so the library has to get by without any browser function.
  NPNetscapeFuncs browser = {sizeof(NPNetscapeFuncs), (0 << 8) | 11};
  ASSERT_EQ(initialize(&browser), NPERR_NO_ERROR);

  NPPluginFuncs funcs = {};
  // The caller states the table's size before the call; a table with too small a size is refused,
  // as the last test shows.
  funcs.size = sizeof funcs;
  ASSERT_EQ(getEntryPoints(&funcs), NPERR_NO_ERROR);
  ASSERT_NE(funcs.newp, nullptr);
  ASSERT_NE(funcs.destroy, nullptr);
  ASSERT_NE(funcs.newstream, nullptr);
  ASSERT_NE(funcs.write, nullptr);

  // Zeroed, so that a non-null pdata after newp, and a null one after destroy, can only be the
  // library's doing.
  NPP_t instance = {};
  char type[] = "application/x-torvix-object";
  ASSERT_EQ(funcs.newp(type, &instance, 1, 0, nullptr, nullptr, nullptr), NPERR_NO_ERROR);
  EXPECT_NE(instance.pdata, nullptr);
  NPStream stream = {};
  uint16_t streamType = 0;
  EXPECT_EQ(funcs.newstream(&instance, type, &stream, FALSE, &streamType), NPERR_NO_ERROR);
  EXPECT_EQ(streamType, NP_NORMAL);
  char bytes[16] = {};
  EXPECT_GT(funcs.writeready(&instance, &stream), 0);
  EXPECT_EQ(funcs.write(&instance, &stream, 0, sizeof bytes, bytes), static_cast<int32_t>(sizeof bytes));
  // Teardown mirrors the start: the stream ends before its instance, and the instance before the
  // library is shut down.
  EXPECT_EQ(funcs.destroystream(&instance, &stream, NPERR_NO_ERROR), NPERR_NO_ERROR);
  EXPECT_EQ(funcs.destroy(&instance, nullptr), NPERR_NO_ERROR);
  EXPECT_EQ(instance.pdata, nullptr);
  EXPECT_EQ(shutdown(), NPERR_NO_ERROR);
}

// Calls a browser could make wrongly must be refused, not followed.
TEST_F(PluginLibraryTest, RefusesMissingOrIncompatibleTables) {
  ASSERT_NE(getEntryPoints, nullptr);
  EXPECT_EQ(getEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  NPPluginFuncs small = {};
  // Four bytes cannot hold the function pointers. newp must still be null afterwards, which shows
  // that a refused table is not written to.
  small.size = 4;
  EXPECT_EQ(getEntryPoints(&small), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(small.newp, nullptr);

  EXPECT_EQ(initialize(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  // Major version 1, minor 0. The size is right, so the version is what gets this table refused.
  NPNetscapeFuncs future = {sizeof(NPNetscapeFuncs), 1 << 8};
  EXPECT_EQ(initialize(&future), NPERR_INCOMPATIBLE_VERSION_ERROR);

  // Both initialize calls above were refused, yet the table can still be filled: getEntryPoints
  // does not depend on a successful start.
  NPPluginFuncs funcs = {};
  funcs.size = sizeof funcs;
  ASSERT_EQ(getEntryPoints(&funcs), NPERR_NO_ERROR);
  char type[] = "application/x-torvix-object";
  EXPECT_EQ(funcs.newp(type, nullptr, 1, 0, nullptr, nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
  EXPECT_EQ(funcs.destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
}

}  // namespace
