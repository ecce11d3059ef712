// COM: a server module written with the ATL subset, registered, created, aggregated,
// unregistered and unloaded; the registrar's refusal of bad scripts; variants and task memory.
#include <thread>

#include <atlbase.h>
#include <objbase.h>
#include <windows.h>

#include "platform/win32/tests/Win32Fixture.h"
#include "platform/win32/tests/comserver/HxTestServer.h"

namespace {

using hx::test::Narrow;

// Gives each test a machine with the server module copied into place but not yet registered, and
// with COM initialized on the test's own thread. Other threads must initialize COM for themselves.
class ComTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        std::filesystem::create_directories(Host("Program Files/HxTest"));
        // The copy lands at the path that kModule spells in Windows form. A test that loads or
        // registers kModule depends on this step.
        std::filesystem::copy_file(HX_WIN32_COM_SERVER, Host("Program Files/HxTest/HxComServer.dll"));
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override {
        // Balances the CoInitialize of SetUp while the fixture's machine still exists.
        CoUninitialize();
        Win32Test::TearDown();
    }

    // Reads a key's unnamed value below HKEY_CLASSES_ROOT. A missing key, a value that is not a
    // string and a text that does not fit in 512 characters all come back as "<missing>", so a
    // comparison fails with a readable text instead of stale buffer contents.
    static std::u16string ReadDefault(const std::u16string& key) {
        WCHAR text[512];
        DWORD bytes = sizeof(text);
        if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS)
            return u"<missing>";
        return text;
    }
    // A failure to open the key for whatever reason counts as absence. The handle is closed at
    // once, so the check does not keep the key open while a test goes on to delete it.
    static bool KeyExists(HKEY root, const std::u16string& key) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return false;
        RegCloseKey(k);
        return true;
    }
};

constexpr const char16_t* kModule = u"C:\\Program Files\\HxTest\\HxComServer.dll";
constexpr const char16_t* kAdderKey = u"CLSID\\{5F0C1D2E-3A4B-4C5D-8E9F-A0B1C2D3E4F5}";

// An outer object that aggregates the named class and counts its own references.
class Outer final : public IUnknown {
public:
    // Answers IUnknown itself and hands the named interface to the inner object. This keeps the
    // COM identity rule for aggregates: whichever interface a client holds, asking it for IUnknown
    // must lead to the same outer pointer.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // No AddRef here: the inner object counts the interface it hands out, and for an
        // aggregated interface that count lands on this object's refs.
        if (riid == IID_IHxTestNamed && inner)
            return inner->QueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    // Reaching zero deletes nothing, because the tests keep this object on the stack.
    ULONG Release() override { return ULONG(--refs); }
    // The inner object's own IUnknown, which does not delegate to the outer one. The test releases
    // it by hand; the destructor does not.
    IUnknown* inner = nullptr;
    // Starts at one for the test's own hold on the object, so a balanced run ends at one again.
    LONG refs = 1;
};

TEST_F(ComTest, AServerIsRegisteredCreatedAggregatedUnregisteredAndUnloaded) {
    REFCLSID adderClass = CLSID_HxTestAdder;
    void* none = nullptr;
    // Nothing has been registered yet, so the class lookup fails before a module is loaded.
    EXPECT_EQ(CoCreateInstance(adderClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &none), REGDB_E_CLASSNOTREG);

    HMODULE module = LoadLibraryW(kModule);
    ASSERT_NE(module, nullptr);
    typedef HRESULT (*EntryFn)();
    auto reg = reinterpret_cast<EntryFn>(GetProcAddress(module, "DllRegisterServer"));
    auto unreg = reinterpret_cast<EntryFn>(GetProcAddress(module, "DllUnregisterServer"));
    auto objects = reinterpret_cast<HxTestObjectCountFn>(GetProcAddress(module, "HxTestObjectCount"));
    // The entry points are looked up by name in the loaded module, so a missing export stops the
    // test here instead of calling through a null pointer.
    ASSERT_TRUE(reg && unreg && objects);
    ASSERT_EQ(reg(), S_OK);

    EXPECT_EQ(ReadDefault(kAdderKey), u"Adder Class");
    EXPECT_EQ(ReadDefault(std::u16string(kAdderKey) + u"\\InprocServer32"), kModule);
    EXPECT_EQ(ReadDefault(u"HxTest.Adder.1\\CLSID"), u"{5F0C1D2E-3A4B-4C5D-8E9F-A0B1C2D3E4F5}");
    EXPECT_EQ(ReadDefault(u"AppID\\" HX_TEST_APPID), u"HxTestServer");
    EXPECT_EQ(ReadDefault(u"TypeLib\\{5F0C1D30-3A4B-4C5D-8E9F-A0B1C2D3E4F5}\\1.0\\0\\win64"), kModule);
    // RegGetValueW reads the buffer size from bytes and writes the stored size back, which is why
    // bytes is set again before the next call with a different buffer.
    DWORD weight = 0, bytes = sizeof(weight);
    EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, kAdderKey, u"Weight", RRF_RT_REG_DWORD, nullptr, &weight, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(weight, 42u);
    WCHAR text[64];
    bytes = sizeof(text);
    EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, (std::u16string(kAdderKey) + u"\\InprocServer32").c_str(),
                           u"ThreadingModel", RRF_RT_REG_SZ, nullptr, text, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"Both");

    {
        // The inner scope matters: the smart pointers drop their references at its closing brace,
        // and the later count of zero live objects relies on that.
        CComPtr<IHxTestAdder> adder;
        ASSERT_EQ(adder.CoCreateInstance(CLSID_HxTestAdder, IID_IHxTestAdder), S_OK);
        LONG sum = 0;
        EXPECT_EQ(adder->Add(2, 40, &sum), S_OK);
        EXPECT_EQ(sum, 42);
        CComQIPtr<IDispatch, &IID_IDispatch> dispatch(adder);
        ASSERT_TRUE(dispatch);
        // Starts at a value the server would not give, so the zero checked below must have been
        // written by the call.
        UINT count = 9;
        EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 0u);
        LPOLESTR name = const_cast<LPOLESTR>(u"Add");
        DISPID id = 0;
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_IUnknown, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
        EXPECT_EQ(dispatch->Invoke(1, IID_IUnknown, 0, 1, nullptr, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
        // The adder does not offer this interface, so the query inside the smart pointer fails and
        // leaves it empty.
        CComQIPtr<IHxTestNamed, &IID_IHxTestNamed> wrong(adder);
        EXPECT_FALSE(wrong);
        // The adder cannot be aggregated; the class factory says so.
        Outer outer;
        IUnknown* inner = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_HxTestAdder, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&inner)),
                  CLASS_E_NOAGGREGATION);
        // Two smart pointers refer to the adder, yet it is one object. The refused aggregation has
        // left no second one behind.
        EXPECT_EQ(objects(nullptr, nullptr), 1);
    }

    {
        Outer outer;
        // When an outer object is passed, COM requires the request to be for IID_IUnknown, because
        // that is how the outer object obtains the non-delegating interface it controls the inner
        // one with.
        ASSERT_EQ(CoCreateInstance(CLSID_HxTestNamed, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&outer.inner)),
                  S_OK);
        IHxTestNamed* named = nullptr;
        ASSERT_EQ(outer.QueryInterface(IID_IHxTestNamed, reinterpret_cast<void**>(&named)), S_OK);
        EXPECT_EQ(outer.refs, 2);  // the inner object's interface counts on the outer one
        IUnknown* back = nullptr;
        // The count on the outer object runs 1, then 2 for named, 3 for back, 2 after back is
        // released and 1 after named is released. The inner object's own count is untouched by
        // this and falls to zero only with the explicit Release further down.
        ASSERT_EQ(named->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
        EXPECT_EQ(back, static_cast<IUnknown*>(&outer));  // identity is the outer object's
        back->Release();
        BSTR text = nullptr;
        ASSERT_EQ(named->GetName(&text), S_OK);
        EXPECT_EQ(std::u16string(text), u"named");
        EXPECT_EQ(SysStringLen(text), 5u);
        SysFreeString(text);
        named->Release();
        EXPECT_EQ(outer.refs, 1);
        EXPECT_EQ(outer.inner->Release(), 0u);
        // Plain creation of the aggregatable class works too.
        CComPtr<IHxTestNamed> plain;
        ASSERT_EQ(plain.CoCreateInstance(CLSID_HxTestNamed, IID_IHxTestNamed), S_OK);
    }
    LONG constructs = 0, releases = 0;
    EXPECT_EQ(objects(&constructs, &releases), 0);
    // Three creations succeeded: the adder, the aggregated named object and the plain one. The
    // refused aggregation is not among them.
    EXPECT_EQ(constructs, 3);
    EXPECT_EQ(releases, 3);

    ASSERT_EQ(unreg(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kAdderKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"HxTest.Adder.1"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib\\{5F0C1D30-3A4B-4C5D-8E9F-A0B1C2D3E4F5}"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID"));  // NoRemove
    // The module is still loaded at this point, but creation goes through the registry, so
    // removing the keys is enough to make the class unknown.
    EXPECT_EQ(CoCreateInstance(CLSID_HxTestAdder, nullptr, CLSCTX_ALL, IID_IUnknown, &none), REGDB_E_CLASSNOTREG);

    // COM still holds the module it loaded; it goes once DllCanUnloadNow says so.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_NE(GetModuleHandleW(u"HxComServer.dll"), nullptr);
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleW(u"HxComServer.dll"), nullptr);
}

TEST_F(ComTest, ClassesOutsideTheRegistryAndThreadsWithoutComAreRefused) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{5F0C1D2F-3A4B-4C5D-8E9F-A0B1C2D3E4F5}\\InprocServer32",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string missing = u"C:\\Program Files\\HxTest\\Missing.dll";
    // The size is in bytes and includes the terminator: the 35 characters of this path give (35 +
    // 1) * 2 = 72.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing.c_str()),
                   DWORD((missing.size() + 1) * 2));
    RegCloseKey(key);
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_HxTestNamed, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_DLLNOTFOUND);
    // A registered module that does not serve the class passes the module's answer on.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{5F0C1D34-3A4B-4C5D-8E9F-A0B1C2D3E4F5}\\InprocServer32",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string real = kModule;
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(real.c_str()), DWORD((real.size() + 1) * 2));
    RegCloseKey(key);
    // The module is found and loaded this time, and the refusal comes from its class factory
    // lookup. It stays loaded afterwards with no objects alive, which is why the unused libraries
    // are freed before the check that it has gone.
    EXPECT_EQ(CoCreateInstance(HX_GUID("5F0C1D34-3A4B-4C5D-8E9F-A0B1C2D3E4F5"), nullptr, CLSCTX_ALL, IID_IUnknown, &p),
              CLASS_E_CLASSNOTAVAILABLE);
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleW(u"HxComServer.dll"), nullptr);

    // COM is initialized per thread, so a new thread starts without it although the fixture has
    // initialized the test's own. Joining at once keeps the thread inside the lifetime of the
    // fixture.
    std::thread([] {
        void* q = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_HxTestNamed, nullptr, CLSCTX_ALL, IID_IUnknown, &q), CO_E_NOTINITIALIZED);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // A refused change of the threading model does not count as an initialization. The two
        // successful calls, S_OK and S_FALSE, are the ones that the two CoUninitialize calls below
        // balance.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(HxComInitCount(), 0);
    }).join();
}

TEST_F(ComTest, AMalformedRegistryScriptWritesNothing) {
    // Several scripts hold a complete, valid Good key ahead of the mistake. If keys were left
    // behind from the part before the error, the KeyExists check in the loop would find Good.
    const char16_t* scripts[] = {
        u"HKCR { Good = s 'yes' Bad = x 'no' }",           // unknown value type
        u"HKCR { Good = s 'yes' } HKXX { Other }",          // unknown root
        u"HKCR { Good = s 'yes' { val V = d '99999999999' } }",  // number too large
        u"HKCR { Good = s '%UNKNOWN%' }",                   // replacement not given
        u"HKCR { Good = s 'yes' { Sub",                     // no closing brace
        u"HKCR { Good = s 'unterminated }",
        u"HKCR { Good { val = s 'x' } }",                   // a value without a name
        u"HKCR { ForceRemove ForceRemove Good }",
    };
    for (const char16_t* script : scripts) {
        // A fresh registrar for each script, so that the error text checked below can only come
        // from this script.
        CRegObject reg;
        reg.AddReplacement(u"MODULE", kModule);
        EXPECT_EQ(reg.StringRegister(script), DISP_E_EXCEPTION) << Narrow(script);
        EXPECT_FALSE(reg.LastError().empty());
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Good")) << Narrow(script);
    }
    CRegObject reg;
    reg.AddReplacement(u"NAME", u"it's");
    // Covers replacement, escapes and number forms in one script. %NAME% becomes it's without its
    // apostrophe ending the quoted text, %% becomes a single percent sign, and '0x10' is read as
    // hexadecimal 16. Quotes also let key names contain spaces.
    ASSERT_EQ(reg.StringRegister(u"HKCU { NoRemove Software { ForceRemove 'Hx Test' = s '%NAME% 100%%' "
                                 u"{ val Count = d '0x10' 'Sub Key' } } }"),
              S_OK)
        << Narrow(reg.LastError());
    WCHAR text[64];
    DWORD bytes = sizeof(text);
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Hx Test", nullptr, RRF_RT_REG_SZ, nullptr, text, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"it's 100%");
    DWORD count = 0;
    bytes = sizeof(count);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Hx Test", u"Count", RRF_RT_REG_DWORD, nullptr, &count, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 16u);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Hx Test\\Sub Key"));
    // ForceRemove takes the key away together with its value and subkey, while NoRemove protects
    // Software, which other programs share.
    ASSERT_EQ(reg.StringUnregister(u"HKCU { NoRemove Software { ForceRemove 'Hx Test' } }"), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Hx Test"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software"));
}

TEST_F(ComTest, ClearingEveryKindOfValueFreesWhatItOwns) {
    // The baseline of live task-memory blocks. The later comparisons with it show that copying,
    // clearing and reallocating leave no block behind.
    const size_t before = HxCoTaskMemBlocks();
    // The vector value-initializes its elements, so the fields not set below are zero.
    std::vector<PROPVARIANT> values(8);
    values[0].vt = VT_EMPTY;
    values[1].vt = VT_I4;
    values[1].lVal = -5;
    values[2].vt = VT_UI4;
    values[2].ulVal = 5;
    values[3].vt = VT_R4;
    values[3].fltVal = 0.5f;
    values[4].vt = VT_BOOL;
    values[4].boolVal = VARIANT_TRUE;
    values[5].vt = VT_LPWSTR;
    // Eight bytes hold three UTF-16 characters and the terminator. The memory must come from the
    // task allocator, because PropVariantClear frees it there.
    values[5].pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(8));
    std::memcpy(values[5].pwszVal, u"abc", 8);
    values[6].vt = VT_BLOB;
    values[6].blob.cbSize = 3;
    values[6].blob.pBlobData = static_cast<BYTE*>(CoTaskMemAlloc(3));
    values[7].vt = VT_ERROR;
    values[7].scode = E_FAIL;
    for (const PROPVARIANT& v : values) {
        PROPVARIANT copy;
        // The copy has to own its string or blob. Clearing it inside the loop would otherwise free
        // memory that the original still refers to and that is cleared again in the next loop.
        ASSERT_EQ(PropVariantCopy(&copy, &v), S_OK);
        EXPECT_EQ(copy.vt, v.vt);
        if (v.vt == VT_LPWSTR) {
            EXPECT_EQ(std::u16string(copy.pwszVal), u"abc");
        }
        EXPECT_EQ(PropVariantClear(&copy), S_OK);
        EXPECT_EQ(copy.vt, VT_EMPTY);
    }
    for (PROPVARIANT& v : values)
        EXPECT_EQ(PropVariantClear(&v), S_OK);
    PROPVARIANT odd{};
    odd.vt = 0x7777;
    // An unknown type is refused rather than treated as empty, since there is no telling what it
    // would own.
    EXPECT_EQ(PropVariantClear(&odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(HxCoTaskMemBlocks(), before);
    EXPECT_EQ(VARIANT_TRUE, -1);

    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(u"text");
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    // Different pointers show that the string itself was copied, so clearing both variants frees
    // two separate strings.
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_EQ(SysStringLen(b.bstrVal), 4u);
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(VariantClear(&b), S_OK);
    EXPECT_EQ(b.vt, VT_EMPTY);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    // Without a source the string still gets the requested length. SysStringLen reads the stored
    // length and does not search for a terminator, so the unset contents do not matter.
    BSTR empty = SysAllocStringLen(nullptr, 3);
    EXPECT_EQ(SysStringLen(empty), 3u);
    SysFreeString(empty);
    EXPECT_EQ(HxCoTaskMemBlocks(), before);

    void* block = CoTaskMemAlloc(10);
    // The old pointer is given up to the reallocation, so the single CoTaskMemFree below accounts
    // for the whole block.
    block = CoTaskMemRealloc(block, 100);
    ASSERT_NE(block, nullptr);
    CoTaskMemFree(block);
    EXPECT_EQ(HxCoTaskMemBlocks(), before);
}

}  // namespace
