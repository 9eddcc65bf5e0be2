// The built IETorv.dll as clients see it: registered by the system's registration server, created through COM, and
// loaded directly for the parts COM hides (class factory, unload answer).
#include <gtest/gtest.h>
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <string>

#include "payload/control/i_torvix_p.h"
#include "payload/member_path.h"
#include "tests/support/win_test_support.h"

namespace {

// Runs regsvr32 from the system folder with the given switches and the control's path; its exit code, or -1.
long runRegsvr32(const char* switches, const std::string& dll) {
  const std::string system = wintest::systemFolder();
  if (system.empty()) return -1;
  // Both paths are quoted because either may contain spaces. The switches stay outside the quotes
  // so that "/s /u" reaches regsvr32 as two arguments; /s keeps it from showing message boxes,
  // which would hold up the run.
  return wintest::runToEnd("\"" + system + "\\regsvr32.exe\" " + switches + " \"" + dll + "\"");
}

// The default value of a key below HKEY_CLASSES_ROOT, or "<missing>".
std::string classesValue(const std::string& key) {
  char value[MAX_PATH] = {};
  LONG size = sizeof value;
  // RegQueryValueA reads the default value of the named sub-key without a handle being opened
  // first. A value longer than the buffer fails with ERROR_MORE_DATA and also gives "<missing>".
  if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), value, &size) != ERROR_SUCCESS) return "<missing>";
  return value;
}

bool classesKeyExists(const std::string& key) { return wintest::keyExists(HKEY_CLASSES_ROOT, key); }

// Reads the version the way a late-bound client does: the name gives an id, and Invoke with that
// id gives the value. The bracketed texts cannot equal a version, so a failed comparison shows
// which step went wrong.
std::string versionThroughDispatch(IDispatch* dispatch) {
  LPOLESTR name = const_cast<LPOLESTR>(L"version");  // names are matched without regard to case
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id))) return "<no id>";
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  if (FAILED(dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                              nullptr)) ||
      V_VT(&result) != VT_BSTR) {
    VariantClear(&result);
    return "<no value>";
  }
  char text[64] = {};
  // The length -1 converts up to and including the terminator. The text must be copied before
  // VariantClear frees the string.
  WideCharToMultiByte(CP_ACP, 0, V_BSTR(&result), -1, text, sizeof text, nullptr, nullptr);
  VariantClear(&result);
  return text;
}

const std::string kClassKey = std::string("CLSID\\") + kTorvixPlayerClsidText;

// The control's identities are written once, as registry texts; the GUIDs COM is given are worked out from them and
// must be the ones the system reads from the same texts (every field, both digit cases).
TEST(GuidFromText, AgreesWithTheSystemsReading) {
  struct Case {
    GUID fromText;
    const wchar_t* text;
  };
  // An L"" before a macro joins its narrow literal into one wide literal, so both readings start
  // from the same text. The mixed-case row covers the a-f and A-F branches. In the last row the
  // fields are 0xFFFFFFFF, 0, 0xFFFF and the bytes 00 FF FF 00 FF 00 FF 00, so a swapped or
  // shifted field would show.
  const Case cases[] = {
      {CLSID_TorvixPlayer, L"" TORVIX_CLSID},
      {IID_ITorvixP, L"" TORVIX_INTERFACE},
      {guidFromText(TORVIX_TYPELIB), L"" TORVIX_TYPELIB},
      {guidFromText("{0123abcd-ef01-89AB-cdEF-fedcba987654}"), L"{0123abcd-ef01-89AB-cdEF-fedcba987654}"},
      {guidFromText("{FFFFFFFF-0000-FFFF-00FF-FF00FF00FF00}"), L"{FFFFFFFF-0000-FFFF-00FF-FF00FF00FF00}"},
  };
  for (const Case& c : cases) {
    GUID bySystem = {};
    ASSERT_EQ(IIDFromString(c.text, &bySystem), S_OK);
    EXPECT_TRUE(IsEqualGUID(c.fromText, bySystem)) << std::string(c.text, c.text + wcslen(c.text));
  }
}

// Leaves the class unregistered after each test. TearDown also runs when a failed ASSERT ends the
// body early, so a broken test does not leave its registration to the next. Its exit code is
// ignored, as the tests check unregistering themselves.
class ControlRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override {
    runRegsvr32("/s /u", memberPath("IETorv.dll"));
    CoUninitialize();
  }
};

TEST_F(ControlRegistrationTest, Regsvr32RegistersCreatableClassAndUnregistersIt) {
  const std::string dll = memberPath("IETorv.dll");
  ASSERT_EQ(runRegsvr32("/s", dll), 0);

  EXPECT_EQ(classesValue(kClassKey), "Torvix Player");
  // Compared without regard to case, as Windows paths are.
  EXPECT_EQ(lstrcmpiA(classesValue(kClassKey + "\\InprocServer32").c_str(), dll.c_str()), 0)
      << classesValue(kClassKey + "\\InprocServer32");
  EXPECT_EQ(classesValue("Brannic.Torvix Player.1\\CLSID"), kTorvixPlayerClsidText);
  CLSID fromProgId = {};
  EXPECT_EQ(CLSIDFromProgID(L"Brannic.Torvix Player", &fromProgId), S_OK);
  EXPECT_TRUE(IsEqualCLSID(fromProgId, CLSID_TorvixPlayer));

  IUnknown* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TorvixPlayer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  ITorvixP* player = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_ITorvixP, reinterpret_cast<void**>(&player)), S_OK);
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  // Starts non-null so that the check below proves the failed query wrote null.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(versionThroughDispatch(dispatch), "3.3.0.27");
  dispatch->Release();
  player->Release();
  object->Release();

  EXPECT_EQ(runRegsvr32("/s /u", dll), 0);
  EXPECT_FALSE(classesKeyExists(kClassKey));
  EXPECT_FALSE(classesKeyExists("Brannic.Torvix Player"));
  EXPECT_FALSE(classesKeyExists("Brannic.Torvix Player.1"));
  object = nullptr;
  // The class could be created a moment ago in this process, so the failure has to come from the
  // missing registration.
  EXPECT_EQ(CoCreateInstance(CLSID_TorvixPlayer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
}

// Unregistering removes what else was written below the class key too, and is harmless when nothing is registered.
TEST_F(ControlRegistrationTest, UnregisterRemovesTheWholeClassKeyAndRepeats) {
  const std::string dll = memberPath("IETorv.dll");
  ASSERT_EQ(runRegsvr32("/s", dll), 0);
  HKEY extra = nullptr;
  // Makes a key two levels below the class key that registration does not write, so unregistering
  // has to recurse instead of deleting a known list.
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, (kClassKey + "\\MiscStatus\\1").c_str(), &extra), ERROR_SUCCESS);
  RegCloseKey(extra);
  EXPECT_EQ(runRegsvr32("/s /u", dll), 0);
  EXPECT_FALSE(classesKeyExists(kClassKey));
  EXPECT_EQ(runRegsvr32("/s /u", dll), 0);
}

// The calling convention has to match the DLL's exports; on 32-bit x86 a mismatch would leave the
// stack unbalanced.
typedef HRESULT(STDAPICALLTYPE* GetClassObjectFunc)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* CanUnloadNowFunc)();

class ControlLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    module = LoadLibraryA(memberPath("IETorv.dll").c_str());
    ASSERT_NE(module, nullptr);
    getClassObject = exportedFunction<GetClassObjectFunc>(module, "DllGetClassObject");
    canUnloadNow = exportedFunction<CanUnloadNowFunc>(module, "DllCanUnloadNow");
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);
    EXPECT_NE(GetProcAddress(module, "DllRegisterServer"), nullptr);
    EXPECT_NE(GetProcAddress(module, "DllUnregisterServer"), nullptr);
  }
  void TearDown() override {
    if (module != nullptr) FreeLibrary(module);
    CoUninitialize();
  }

  IClassFactory* factory() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(getClassObject(CLSID_TorvixPlayer, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
  }

  HMODULE module = nullptr;
  GetClassObjectFunc getClassObject = nullptr;
  CanUnloadNowFunc canUnloadNow = nullptr;
};

TEST_F(ControlLibraryTest, OffersOnlyItsOwnClass) {
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(IID_ITorvixP, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
}

// The DLL must stay loaded while an object, a factory reference or a server lock is held, and only then.
TEST_F(ControlLibraryTest, CanUnloadOnlyWhenNothingIsHeld) {
  EXPECT_EQ(canUnloadNow(), S_OK);
  IClassFactory* classFactory = factory();
  ASSERT_NE(classFactory, nullptr);
  EXPECT_EQ(canUnloadNow(), S_FALSE);

  ITorvixP* player = nullptr;
  ASSERT_EQ(classFactory->CreateInstance(nullptr, IID_ITorvixP, reinterpret_cast<void**>(&player)), S_OK);
  EXPECT_EQ(classFactory->LockServer(TRUE), S_OK);
  classFactory->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  player->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // the server lock
  classFactory = factory();
  classFactory->LockServer(FALSE);
  classFactory->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(ControlLibraryTest, FactoryRefusesAggregationAndUnknownInterfaces) {
  IClassFactory* classFactory = factory();
  ASSERT_NE(classFactory, nullptr);
  IUnknown* outer = classFactory;
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(classFactory->CreateInstance(outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  object = reinterpret_cast<void*>(1);
  EXPECT_EQ(classFactory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  classFactory->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);  // the object of the failed query is gone
}

// One call to Invoke and its expected result. argumentCount is 0 or 1, because the test supplies a
// single VARIANT.
struct InvokeCase {
  const char* label;
  DISPID id;
  WORD flags;
  UINT argumentCount;
  HRESULT expected;
};

class ControlDispatchTest : public ControlLibraryTest, public ::testing::WithParamInterface<InvokeCase> {};

TEST_P(ControlDispatchTest, Invoke) {
  const InvokeCase& c = GetParam();
  IClassFactory* classFactory = factory();
  ASSERT_NE(classFactory, nullptr);
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(classFactory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  classFactory->Release();

  VARIANT argument;
  VariantInit(&argument);
  V_VT(&argument) = VT_I4;
  V_I4(&argument) = 7;
  DISPPARAMS params = {c.argumentCount != 0 ? &argument : nullptr, nullptr, c.argumentCount, 0};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(dispatch->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, c.flags, &params, &result, nullptr, nullptr),
            c.expected);
  if (c.expected == S_OK) {
    ASSERT_EQ(V_VT(&result), VT_BSTR);
    EXPECT_STREQ(V_BSTR(&result), L"3.3.0.27");
  }
  VariantClear(&result);
  dispatch->Release();
}

// "getAsMethod" sets both flags, as late-bound clients may do when their syntax does not tell a
// call from a property read. "put" passes an argument yet expects DISP_E_MEMBERNOTFOUND, so the
// flags must be judged before the argument count.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlDispatchTest,
    ::testing::Values(InvokeCase{"get", kDispIdVersion, DISPATCH_PROPERTYGET, 0, S_OK},
                      InvokeCase{"getAsMethod", kDispIdVersion, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, S_OK},
                      InvokeCase{"put", kDispIdVersion, DISPATCH_PROPERTYPUT, 1, DISP_E_MEMBERNOTFOUND},
                      InvokeCase{"getWithArgument", kDispIdVersion, DISPATCH_PROPERTYGET, 1, DISP_E_BADPARAMCOUNT},
                      InvokeCase{"unknownMember", 99, DISPATCH_METHOD, 0, DISP_E_MEMBERNOTFOUND}),
    [](const ::testing::TestParamInfo<InvokeCase>& info) { return std::string(info.param.label); });

TEST_F(ControlLibraryTest, UnknownNamesGetNoId) {
  IClassFactory* classFactory = factory();
  ASSERT_NE(classFactory, nullptr);
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(classFactory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  classFactory->Release();
  LPOLESTR name = const_cast<LPOLESTR>(L"Play");
  // Starts at 0, so DISPID_UNKNOWN below must have been written by the call; the 5 in count serves
  // the same end.
  DISPID id = 0;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  UINT count = 5;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  dispatch->Release();
}

}  // namespace
