// The COM class and the Enhancements page, loaded from the QVCplExt module by its registration,
// against the simulated computer with the scripted headset filters answering as the driver's
// Windows 8 build.
#include <gtest/gtest.h>

#include <cstring>

#include <hxcoreaudio.h>
#include <hxuser.h>
#include <prsht.h>
#include <shobjidl.h>
#include <wdk/hxkernel.h>

#include "cplext/QVEffectPropPage.h"
#include "cplext/tests/CplExtFixture.h"
#include "platform/win32/tests/ScriptedFilters.h"

namespace {

// Shape of the exports the tests call by name: no arguments, an HRESULT back.
typedef HRESULT (*EntryFn)();

// Every test starts with a driver loaded, a headset enumerated, its default render endpoint known
// and the extension module registered. The module stays loaded for the whole test, so its exports
// can be called after the last object is released to see whether anything still holds it.
class PropPageTest : public CplExtTest {
protected:
    void SetUp() override {
        CplExtTest::SetUp();
        scripted::Reset();
        scripted::State().build = scripted::FeatureBuild::Win8;
        // These three bits become the rows the tests address by index: Equalizer is 0, Environment
        // 1 and Aurel Surround Max 2. The second word stays 0, which leaves the partner bit clear.
        Record(CorvaneDsp0Bits::Equalizer | CorvaneDsp0Bits::Environment |
                   CorvaneDsp0Bits::AurelSurroundMax,
               0);
        ASSERT_EQ(HxRegisterDriver(u"HXKSPAIR", {scripted::kHardwareId}, scripted::DriverEntry),
                  STATUS_SUCCESS);
        HxRootDevice d;
        d.HardwareIds = {scripted::kHardwareId};
        d.DeviceDescription = u"HX-70 Test Headset";
        ASSERT_EQ(HxRootEnumerateDevice(d, &device_), STATUS_SUCCESS);
        // The default endpoint is looked up next, so the endpoints of the device just enumerated
        // have to be in place first.
        HxAudioEndpointsSettle();
        IMMDeviceEnumerator* e = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&e)),
                  S_OK);
        IMMDevice* endpoint = nullptr;
        ASSERT_EQ(e->GetDefaultAudioEndpoint(eRender, eConsole, &endpoint), S_OK);
        LPWSTR raw = nullptr;
        // GetId hands back a task-memory string, so it is copied into endpoint_ and then freed
        // here.
        endpoint->GetId(&raw);
        endpoint_ = raw;
        CoTaskMemFree(raw);
        endpoint->Release();
        e->Release();
        std::filesystem::create_directories(Host("Program Files/Corvane"));
        // The host directory behind the simulated C: drive receives the built module, which is
        // then loaded by its simulated path.
        std::filesystem::copy_file(HX_QVCPLEXT_MODULE, Host("Program Files/Corvane/QVCplExt.dll"));
        module_ = LoadLibraryW(u"C:\\Program Files\\Corvane\\QVCplExt.dll");
        ASSERT_NE(module_, nullptr);
        // Empties the debug output so that the trace line looked for later can only come from the
        // registration that follows.
        HxDebugClear();
        ASSERT_EQ(Entry("DllRegisterServer")(), S_OK);
        // The tests' own read-write view of the endpoint's effect store. They use it to check what
        // a page wrote after its sheet has closed.
        ASSERT_EQ(HxOpenEndpointFxStore(endpoint_.c_str(), STGM_READWRITE, &fx_), S_OK);
    }
    // Runs even when an ASSERT stopped SetUp halfway, hence the null checks. The store and the
    // module go before the base fixture takes the simulated computer down.
    void TearDown() override {
        if (fx_)
            fx_->Release();
        if (module_)
            FreeLibrary(module_);
        CplExtTest::TearDown();
    }
    EntryFn Entry(const char* name) {
        return reinterpret_cast<EntryFn>(GetProcAddress(module_, name));
    }
    // Puts the first word at byte 0 and the second at byte 16 of the scripted record, under the
    // state's lock so that a reader taking the lock sees both or neither. A test that needs other
    // features calls it again before Create.
    static void Record(ULONG cv, ULONG tp) {
        std::lock_guard hold(scripted::State().lock);
        std::memcpy(scripted::State().record, &cv, 4);
        std::memcpy(scripted::State().record + 16, &tp, 4);
    }
    // Goes through the COM registration rather than constructing the class directly. The caller
    // owns the returned reference; on failure the expectation is recorded and the pointer is null.
    IShellPropSheetExt* Create() {
        IShellPropSheetExt* ext = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_QVEffectPropPage, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IShellPropSheetExt, reinterpret_cast<void**>(&ext)),
                  S_OK);
        return ext;
    }
    // Stores the extension's class ID in the endpoint's effect store, which is how the sound panel
    // finds the page to add. Call it before opening the panel. The string is a literal, not task
    // memory, so the variant must not be cleared.
    void NameTheExtension() {
        PROPVARIANT ui{};
        ui.vt = VT_LPWSTR;
        ui.pwszVal = const_cast<LPWSTR>(u"{26227700-BAA1-4EC0-82CE-CE36F04D6081}");
        ASSERT_EQ(fx_->SetValue(PKEY_FX_UserInterfaceClsid, ui), S_OK);
    }
    // Handles what is already queued and returns as soon as the queue is empty; it does not wait
    // for later messages.
    static void Pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    // Waits (pumping) until the notification thread's posts reached the page.
    static void Settle() {
        // The order matters: pumping first would find the queue still without the posts that the
        // notification thread has yet to make.
        HxAudioEndpointsSettle();
        Pump();
    }

    HxDeviceId device_ = 0;
    std::u16string endpoint_;
    HMODULE module_ = nullptr;
    IPropertyStore* fx_ = nullptr;
};

// What an AddPages caller collects.
struct Collected {
    std::vector<HPROPSHEETPAGE> pages;
    // For each page, how often the partner's AddPages had been called when that page arrived. A 0
    // at index 0 proves that the extension added its own page before turning to the partner.
    std::vector<LONG> partnerCallsAtAdd;
    bool accept = true;
};
// The callback's LPARAM already carries the AudioFXExtensionParams, so the collector travels in a
// global. Point it at a live Collected before each AddPages call.
Collected* g_collected = nullptr;
HxPartnerFakeState* g_fakes = nullptr;
// Stands in for the property sheet's add-page callback. Returning TRUE takes the page over, so the
// test must then destroy it or give it to a sheet; returning FALSE leaves it with the extension.
BOOL Collect(HPROPSHEETPAGE page, LPARAM) {
    if (!g_collected->accept)
        return FALSE;
    g_collected->pages.push_back(page);
    g_collected->partnerCallsAtAdd.push_back(g_fakes ? g_fakes->addPagesCalls : 0);
    return TRUE;
}

TEST_F(PropPageTest, RegistrationRoundTripsThroughTheRegistry) {
    EXPECT_NE(HxDebugOutput().find("CplExt::: DllRegisterServer()..."), std::string::npos);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT,
                            u"CLSID\\{26227700-BAA1-4EC0-82CE-CE36F04D6081}\\InprocServer32", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID\\{A7D2EC8B-B70F-434C-A0CE-0DF324805F7D}", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"TypeLib\\{B4DB60AF-DABA-4FCD-9EB5-7A1F0EF38FDE}",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    IShellPropSheetExt* ext = Create();
    ASSERT_NE(ext, nullptr);
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(ext->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // Starts at a value other than the expected 0, so a call that leaves the output untouched
    // fails the test.
    UINT infos = 9;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&infos), S_OK);
    EXPECT_EQ(infos, 0u);
    IUnknown* dual = nullptr;
    ASSERT_EQ(ext->QueryInterface(IID_IQVEffectPropPage, reinterpret_cast<void**>(&dual)), S_OK);
    // Equal addresses show that IDispatch is answered by the dual interface itself and not by a
    // separate base.
    EXPECT_EQ(static_cast<void*>(dual), static_cast<void*>(dispatch));
    dual->Release();
    dispatch->Release();
    ext->Release();
    // Removes the registration while the module is still loaded. The class must then be unknown to
    // COM, so the creation below fails because of the registry and not because of a missing file.
    ASSERT_EQ(Entry("DllUnregisterServer")(), S_OK);
    IUnknown* none = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_QVEffectPropPage, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&none)),
              REGDB_E_CLASSNOTREG);
}

// An outer object that aggregates the extension.
class Outer final : public IUnknown {
public:
    // Answers IUnknown with the outer object, because COM identity requires one IUnknown for the
    // whole aggregate, and passes other interfaces to the inner object.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(iid, out);
    }
    ULONG AddRef() override { return ULONG(++refs); }
    // Counts without deleting, as the object lives on the test's stack.
    ULONG Release() override { return ULONG(--refs); }
    // The inner object's own, non-delegating IUnknown. Releasing it is what ends the inner object,
    // whereas its other interfaces count on the outer one.
    IUnknown* inner = nullptr;
    // Starts at 1 for the test itself, so one interface obtained from the inner object makes it 2.
    LONG refs = 1;
};

TEST_F(PropPageTest, TheClassCanBeAggregated) {
    Outer outer;
    // An aggregated creation has to ask for IID_IUnknown; COM allows no other interface at this
    // point.
    ASSERT_EQ(CoCreateInstance(CLSID_QVEffectPropPage, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    IShellPropSheetExt* ext = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(&ext)), S_OK);
    EXPECT_EQ(outer.refs, 2);  // the inner object's interfaces count on the outer object
    IUnknown* back = nullptr;
    ASSERT_EQ(ext->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    // Asking an inner interface for IUnknown must lead back to the outer object, or a client would
    // see two identities.
    EXPECT_EQ(back, static_cast<IUnknown*>(&outer));
    back->Release();
    EXPECT_EQ(ext->ReplacePage(0, nullptr, 0), S_FALSE);
    ext->Release();
    outer.inner->Release();
    // S_OK means the module counts no live object any more, which the tests use as their leak
    // check.
    EXPECT_EQ(Entry("DllCanUnloadNow")(), S_OK);
}

// Covers the answers the extension gives on its own: S_FALSE for ReplacePage, S_OK for Initialize
// and for a device notification. The partner test uses the same values for the cases where the
// partner is dropped.
TEST_F(PropPageTest, WithoutAPartnerReplacePageIsRefusedAndInitializeSucceeds) {
    IShellPropSheetExt* ext = Create();
    EXPECT_EQ(ext->ReplacePage(0, nullptr, 0), S_FALSE);
    IShellExtInit* init = nullptr;
    ASSERT_EQ(ext->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
    EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), S_OK);
    IMMNotificationClient* client = nullptr;
    ASSERT_EQ(ext->QueryInterface(IID_IMMNotificationClient, reinterpret_cast<void**>(&client)),
              S_OK);
    EXPECT_EQ(client->OnDeviceAdded(u"x"), S_OK);
    client->Release();
    init->Release();
    ext->Release();
}

TEST_F(PropPageTest, ThePartnerIsKeptOnlyWhenTheDriverAsksForItAndFollowsThePage) {
    Fakes(kHxFakeAll);
    g_fakes = fakes_;
    struct Case {
        const char* name;
        // The second word of the record; 0x20 is the bit that asks for the partner.
        ULONG tp;
        bool overrideInForce;
        bool kept;
    };
    // The first and last cases record the same 0x20 but differ in the override: with it in force
    // the partner is dropped although the bit is set.
    for (const Case& c :
         {Case{"partner bit", 0x20, false, true}, Case{"no partner bit", 0, false, false},
          Case{"an override", 0x20, true, false}}) {
        SCOPED_TRACE(c.name);
        Record(CorvaneDsp0Bits::Equalizer, c.tp);
        if (c.overrideInForce)
            SetOverride(kFeatureCorvaneDsp0Value, CorvaneDsp0Bits::Equalizer);
        fakes_->addPagesCalls = 0;
        // Failure codes the extension does not return by itself here, so a result of S_OK or
        // S_FALSE shows that the partner was not asked.
        fakes_->initializeResult = E_ACCESSDENIED;
        fakes_->replacePageResult = HRESULT(0x80070032);
        IShellPropSheetExt* ext = Create();
        // The partner object exists after creation in all three cases. AddPages is where it is
        // kept or let go, as the second count below shows.
        EXPECT_EQ(fakes_->pageObjects, 1);
        Collected collected;
        g_collected = &collected;
        AudioFXExtensionParams params{0, endpoint_.data(), fx_};
        EXPECT_EQ(ext->AddPages(Collect, reinterpret_cast<LPARAM>(&params)), S_OK);
        EXPECT_EQ(fakes_->pageObjects, c.kept ? 1 : 0);
        ASSERT_EQ(collected.pages.size(), c.kept ? 2u : 1u);
        EXPECT_EQ(collected.partnerCallsAtAdd[0], 0);  // the Enhancements page comes first
        EXPECT_EQ(fakes_->addPagesCalls, c.kept ? 1 : 0);
        IShellExtInit* init = nullptr;
        ext->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init));
        EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), c.kept ? E_ACCESSDENIED : S_OK);
        init->Release();
        EXPECT_EQ(ext->ReplacePage(0, nullptr, 0), c.kept ? HRESULT(0x80070032) : S_FALSE);
        // The notifications go to a kept partner and give its result.
        fakes_->notificationResult = HRESULT(0x80070005);
        fakes_->notificationCalls = 0;
        IMMNotificationClient* client = nullptr;
        ext->QueryInterface(IID_IMMNotificationClient, reinterpret_cast<void**>(&client));
        const HRESULT expected = c.kept ? HRESULT(0x80070005) : S_OK;
        EXPECT_EQ(client->OnDeviceStateChanged(u"x", DEVICE_STATE_ACTIVE), expected);
        EXPECT_EQ(client->OnDeviceAdded(u"x"), expected);
        EXPECT_EQ(client->OnDeviceRemoved(u"x"), expected);
        EXPECT_EQ(client->OnDefaultDeviceChanged(eRender, eConsole, u"x"), expected);
        EXPECT_EQ(client->OnPropertyValueChanged(u"x", PKEY_AudioEndpoint_FormFactor), expected);
        // One call for each of the five notifications above when the partner is kept, and none
        // otherwise.
        EXPECT_EQ(fakes_->notificationCalls, c.kept ? 5 : 0);
        client->Release();
        fakes_->notificationResult = S_OK;
        // No sheet has taken these pages over, so the test destroys them. They go before the
        // counts below are read, since a live page would keep the partner's objects alive.
        for (HPROPSHEETPAGE p : collected.pages)
            DestroyPropertySheetPage(p);
        ext->Release();
        EXPECT_EQ(fakes_->pageObjects, 0);
        EXPECT_EQ(fakes_->pagesAlive, 0);
        if (c.overrideInForce)
            SetOverride(kFeatureCorvaneDsp0Value, 0);
    }
    // Detaches Collect from this fixture's fakes, which do not outlive the test.
    g_fakes = nullptr;
    EXPECT_EQ(Entry("DllCanUnloadNow")(), S_OK);
}

TEST_F(PropPageTest, ThePageRecordCarriesItsFields) {
    IShellPropSheetExt* ext = Create();
    Collected collected;
    g_collected = &collected;
    AudioFXExtensionParams params{0x1234, endpoint_.data(), fx_};
    ASSERT_EQ(ext->AddPages(Collect, reinterpret_cast<LPARAM>(&params)), S_OK);
    ASSERT_EQ(collected.pages.size(), 1u);
    const PROPSHEETPAGEW* p = HxPropertySheetPageRecord(collected.pages[0]);
    ASSERT_NE(p, nullptr);
    // The full PROPSHEETPAGEW with 8-byte pointers: two DWORDs make 8 bytes and twelve
    // pointer-sized fields make 96, together 104.
    EXPECT_EQ(p->dwSize, 104u);
    EXPECT_EQ(p->dwFlags, DWORD(PSP_USEREFPARENT | PSP_USECALLBACK));
    EXPECT_EQ(p->hInstance, module_);
    EXPECT_EQ(p->pszTemplate, MAKEINTRESOURCEW(201));
    EXPECT_NE(p->pfnDlgProc, nullptr);
    EXPECT_NE(p->pfnCallback, nullptr);
    EXPECT_NE(p->pcRefParent, nullptr);
    // A nonzero answer to PSPCB_CREATE allows the page to be created; 0 would prevent it.
    EXPECT_EQ(p->pfnCallback(nullptr, PSPCB_CREATE, const_cast<PROPSHEETPAGEW*>(p)), 1u);
    // lParam is the page's own copy of the record, with a reference to the store.
    const auto* copy = reinterpret_cast<const AudioFXExtensionParams*>(p->lParam);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(static_cast<const void*>(copy), static_cast<const void*>(&params));
    EXPECT_EQ(copy->AddPageParam, 0x1234);
    // Compares addresses: the copy holds the caller's pointer and not a copy of the text, so the
    // endpoint string has to outlive the page.
    EXPECT_EQ(copy->pwstrEndpointID, endpoint_.data());
    EXPECT_EQ(copy->pFxProperties, fx_);
    DestroyPropertySheetPage(collected.pages[0]);
    ext->Release();
    EXPECT_EQ(Entry("DllCanUnloadNow")(), S_OK);
}

TEST_F(PropPageTest, NoOfferedEffectAddsNoPageWithoutFailing) {
    // Replaces the features set in SetUp before the object is created, so no effect is left to
    // list. Having nothing to show counts as success, and the callback receives no page.
    Record(0, 0);
    IShellPropSheetExt* ext = Create();
    Collected collected;
    g_collected = &collected;
    AudioFXExtensionParams params{0, endpoint_.data(), fx_};
    EXPECT_EQ(ext->AddPages(Collect, reinterpret_cast<LPARAM>(&params)), S_OK);
    EXPECT_TRUE(collected.pages.empty());
    ext->Release();
    EXPECT_EQ(Entry("DllCanUnloadNow")(), S_OK);
}

TEST_F(PropPageTest, ARefusedPageIsDestroyedAndGivesEFail) {
    IShellPropSheetExt* ext = Create();
    Collected collected;
    collected.accept = false;
    g_collected = &collected;
    AudioFXExtensionParams params{0, endpoint_.data(), fx_};
    // The refused page still belongs to the extension, which has to destroy it before it reports
    // the failure.
    EXPECT_EQ(ext->AddPages(Collect, reinterpret_cast<LPARAM>(&params)), E_FAIL);
    ext->Release();
    // The page's copy, its store reference and the page's reference to the object are gone.
    EXPECT_EQ(Entry("DllCanUnloadNow")(), S_OK);
}

// The panel creates the extension's page but never selects it, so the cleanup has to work without
// the page's dialog ever having existed.
TEST_F(PropPageTest, ASheetClosedWithoutShowingThePageGivesEverythingBack) {
    NameTheExtension();
    bool shown = false;
    EXPECT_EQ(HxSoundPanelProperties(nullptr, endpoint_.c_str(),
                                     [&](HWND sheet) {
                                         shown = true;
                                         // Posted, not sent, so that the sheet handles Cancel in
                                         // its own message loop after this callback has returned.
                                         PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
                                     }),
              0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(Entry("DllCanUnloadNow")(), S_OK);
}

// The page in the sound panel's sheet: its window and controls.
struct PageView {
    HWND sheet = nullptr, page = nullptr;
    HWND list() const { return GetDlgItem(page, IDC_EFFECT_LIST); }
    HWND settings() const { return GetDlgItem(page, IDC_EFFECT_SETTINGS); }
    std::u16string status() const {
        WCHAR text[256] = {};
        GetDlgItemTextW(page, IDC_EFFECT_STATUS, text, 256);
        return text;
    }
    // The Apply button belongs to the sheet, not the page. It is enabled while a page is marked as
    // changed, so it tells whether the page has reported a change.
    bool applyEnabled() const { return IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW)); }
};

// The extension's page is at index 1 of the sheet. Selecting it is what brings its window into
// being, so the window handle is asked for afterwards.
PageView ShowPage(HWND sheet) {
    PageView v;
    v.sheet = sheet;
    SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
    v.page = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    return v;
}

// List view check boxes are state images: 1 is the empty box and 2 the ticked one. The image
// number sits in bits 12 to 15, so 2 is stored as 0x2000, and the mask leaves selection and focus
// alone.
void SetRow(HWND list, int row, UINT image) {
    LVITEMW item{};
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(image);
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}
// Shifts the state image back down: 0x2000 >> 12 gives 2, the ticked box.
bool RowTicked(HWND list, int row) {
    return ((SendMessageW(list, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK) &
             LVIS_STATEIMAGEMASK) >>
            12) == 2;
}
// Setting the state by message produces no mouse click, so NM_CLICK is sent to the page by hand.
// The row is selected and marked first, so that the page finds it when it handles the click.
void ClickRow(HWND page, HWND list, int row) {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
    SendMessageW(list, LVM_SETSELECTIONMARK, 0, row);
    NMHDR click{list, UINT_PTR(IDC_EFFECT_LIST), UINT(NM_CLICK)};
    SendMessageW(page, WM_NOTIFY, IDC_EFFECT_LIST, reinterpret_cast<LPARAM>(&click));
}

TEST_F(PropPageTest, ATickMarksTheSheetAndSurvivesRepaintsThenApplyWritesIt) {
    NameTheExtension();
    PageView v;
    std::vector<std::u16string> statuses;
    // The flags start at the opposite of what is expected, so the test also fails if the panel
    // never runs the callback.
    bool settingsForEq = false, settingsForMax = true;
    bool ticked = false, tickedAfterPaint = false, applyBefore = true, applyAfter = false;
    HxSoundPanelProperties(nullptr, endpoint_.c_str(), [&](HWND sheet) {
        v = ShowPage(sheet);
        Pump();
        ASSERT_EQ(SendMessageW(v.list(), LVM_GETITEMCOUNT, 0, 0),
                  3);  // Equalizer, Environment, Aurel Surround Max
        statuses.push_back(v.status());
        applyBefore = v.applyEnabled();
        SetRow(v.list(), 0, 2);
        ticked = RowTicked(v.list(), 0);
        applyAfter = v.applyEnabled();
        // Forces a full repaint, since drawing the rows must not put the box back to the stored
        // state.
        InvalidateRect(v.page, nullptr, TRUE);
        UpdateWindow(v.page);
        Pump();
        tickedAfterPaint = RowTicked(v.list(), 0);
        ClickRow(v.page, v.list(), 0);
        statuses.push_back(v.status());
        settingsForEq = IsWindowEnabled(v.settings());
        ClickRow(v.page, v.list(), 2);
        statuses.push_back(v.status());
        settingsForMax = IsWindowEnabled(v.settings());
        // OK applies the page and closes the sheet, so the store can be checked once the panel
        // returns.
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    });
    // The Equalizer still reads Disabled after its box was ticked: at the time of the click
    // nothing has been applied yet.
    EXPECT_EQ(statuses, (std::vector<std::u16string>{
                            u"Corvane Effect", u"Corvane Effect: Equalizer\n\nStatus: Disabled",
                            u"Corvane Effect: Aurel Surround Max\n\nStatus: Disabled"}));
    EXPECT_FALSE(applyBefore);
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(applyAfter);
    EXPECT_TRUE(tickedAfterPaint);
    EXPECT_TRUE(settingsForEq);
    EXPECT_FALSE(settingsForMax);
    VARTYPE vt = 0;
    PROPVARIANT v0;
    PropVariantInit(&v0);
    ASSERT_EQ(fx_->GetValue(EnableKeyOf(Equalizer), &v0), S_OK);
    vt = v0.vt;
    EXPECT_EQ(vt, VT_UI4);
    EXPECT_EQ(v0.ulVal, 1u);
    PropVariantClear(&v0);
    // Apply also writes the disable-all value, as 0, although that box was never touched.
    ASSERT_EQ(fx_->GetValue(PKEY_AudioEndpoint_Disable_SysFx, &v0), S_OK);
    EXPECT_EQ(v0.vt, VT_UI4);
    EXPECT_EQ(v0.ulVal, 0u);
    PropVariantClear(&v0);
    EXPECT_EQ(Entry("DllCanUnloadNow")(), S_OK);
}

// Uses injected mouse input instead of messages, so the list's own hit testing decides what a
// click selects or ticks.
TEST_F(PropPageTest, TheUsersClicksSelectARowAndTickItsBox) {
    NameTheExtension();
    std::u16string status;
    bool settings = false, ticked = false, applyEnabled = false;
    HxSoundPanelProperties(nullptr, endpoint_.c_str(), [&](HWND sheet) {
        PageView v = ShowPage(sheet);
        Pump();
        POINT origin{0, 0};
        // Injected positions are screen coordinates, so the list's client origin is converted once
        // and added to each click.
        ClientToScreen(v.list(), &origin);
        auto click = [&](int x, int y) {
            HxInjectMouseMove(origin.x + x, origin.y + y);
            HxInjectMouseButton(HxButton::Left, true);
            HxInjectMouseButton(HxButton::Left, false);
            Pump();
        };
        // One and a half row heights down is the middle of row 1, and 60 across lies to the right
        // of the check box.
        click(60, HX_LISTVIEW_ROW_HEIGHT + HX_LISTVIEW_ROW_HEIGHT / 2);  // the text of row 1
        status = v.status();
        settings = IsWindowEnabled(v.settings());
        click(HX_LISTVIEW_CHECK_WIDTH / 2, HX_LISTVIEW_ROW_HEIGHT / 2);  // the box of row 0
        ticked = RowTicked(v.list(), 0);
        applyEnabled = v.applyEnabled();
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    });
    EXPECT_EQ(status, u"Corvane Effect: Environment\n\nStatus: Disabled");
    EXPECT_TRUE(settings);
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(applyEnabled);
}

TEST_F(PropPageTest, DisableAllIsThePagesOwnAndApplyWritesIt) {
    NameTheExtension();
    bool listEnabled = true, settingsEnabled = true;
    std::u16string status;
    // First sheet: tick disable-all and leave without applying.
    HxSoundPanelProperties(nullptr, endpoint_.c_str(), [&](HWND sheet) {
        PageView v = ShowPage(sheet);
        Pump();
        // CheckDlgButton changes the box without notifying the page, so the BN_CLICKED command has
        // to follow by hand.
        CheckDlgButton(v.page, IDC_DISABLE_ALL, BST_CHECKED);
        SendMessageW(v.page, WM_COMMAND, MAKEWPARAM(IDC_DISABLE_ALL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(v.page, IDC_DISABLE_ALL)));
        listEnabled = IsWindowEnabled(v.list());
        settingsEnabled = IsWindowEnabled(v.settings());
        status = v.status();
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    });
    EXPECT_FALSE(listEnabled);
    EXPECT_FALSE(settingsEnabled);
    EXPECT_EQ(status, u"All effects disabled.");
    // A second page reads its endpoint's own value, not the first page's choice; applied, the
    // choice is written.
    UINT boxAtStart = BST_CHECKED;
    LONG_PTR applyResult = -1;
    HxSoundPanelProperties(nullptr, endpoint_.c_str(), [&](HWND sheet) {
        PageView v = ShowPage(sheet);
        Pump();
        boxAtStart = IsDlgButtonChecked(v.page, IDC_DISABLE_ALL);
        CheckDlgButton(v.page, IDC_DISABLE_ALL, BST_CHECKED);
        SendMessageW(v.page, WM_COMMAND, MAKEWPARAM(IDC_DISABLE_ALL, BN_CLICKED), 0);
        // Sent, so Apply has run by the time the button is examined. A page that refuses stays
        // marked as changed and keeps the button enabled, which is read here as PSNRET_INVALID.
        SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
        Pump();
        applyResult = v.applyEnabled() ? PSNRET_INVALID : PSNRET_NOERROR;
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    });
    EXPECT_EQ(boxAtStart, UINT(BST_UNCHECKED));
    EXPECT_EQ(applyResult, PSNRET_NOERROR);
    PROPVARIANT v;
    PropVariantInit(&v);
    ASSERT_EQ(fx_->GetValue(PKEY_AudioEndpoint_Disable_SysFx, &v), S_OK);
    EXPECT_EQ(v.vt, VT_UI4);
    EXPECT_EQ(v.ulVal, 1u);
    PropVariantClear(&v);
    // Every listed effect's switch was written too.
    ASSERT_EQ(fx_->GetValue(EnableKeyOf(Environment), &v), S_OK);
    EXPECT_EQ(v.vt, VT_UI4);
    PropVariantClear(&v);
}

TEST_F(PropPageTest, TheTraceSwitchWritesTheClosingLine) {
    NameTheExtension();
    SetOverride(kTraceSwitchValue, 1);
    HxDebugClear();
    HxSoundPanelProperties(nullptr, endpoint_.c_str(), [&](HWND sheet) {
        ShowPage(sheet);
        Pump();
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    });
    // The line is written when the page object is destroyed, so it is looked for only after the
    // panel has returned.
    EXPECT_NE(HxDebugOutput().find("~CQVEffectPropPage()... FxParams=0x"), std::string::npos);
}

TEST_F(PropPageTest, AStoreChangeByAnotherWriterReachesTheRowThroughThePage) {
    NameTheExtension();
    bool before = true, after = false, applyEnabled = false;
    HxSoundPanelProperties(nullptr, endpoint_.c_str(), [&](HWND sheet) {
        PageView v = ShowPage(sheet);
        Pump();
        before = RowTicked(v.list(), 1);
        // Another writer (the effects' own panel) switches the environment on.
        IPropertyStore* other = nullptr;
        HxOpenEndpointFxStore(endpoint_.c_str(), STGM_READWRITE, &other);
        PROPVARIANT on{};
        on.vt = VT_UI4;
        on.ulVal = 1;
        other->SetValue(EnableKeyOf(Environment), on);
        other->Release();
        // The change arrives from another thread as a post to the page, so the row can be read
        // only after waiting and pumping.
        Settle();
        after = RowTicked(v.list(), 1);
        // A change from outside marks the sheet as changed too, just like the user's own tick.
        applyEnabled = v.applyEnabled();
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    });
    EXPECT_FALSE(before);
    EXPECT_TRUE(after);
    EXPECT_TRUE(applyEnabled);
}

// A page without an FX store: Apply fails at the disable-all write and keeps the page.
LONG_PTR g_withoutStoreResult = -1;

TEST_F(PropPageTest, ApplyWithoutAStoreIsRefused) {
    IShellPropSheetExt* ext = Create();
    Collected collected;
    g_collected = &collected;
    // AddPages accepts a record without a store, so the missing store shows only when Apply tries
    // to write.
    AudioFXExtensionParams params{0, endpoint_.data(), nullptr};
    ASSERT_EQ(ext->AddPages(Collect, reinterpret_cast<LPARAM>(&params)), S_OK);
    ASSERT_EQ(collected.pages.size(), 1u);
    // The page runs in a sheet of its own; a timer plays the user.
    g_withoutStoreResult = -1;
    // PropertySheetW blocks until its sheet closes, so the steps run from a timer that the sheet's
    // own message loop dispatches. The callback cannot capture anything, which is why the result
    // goes into a global.
    SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR id, DWORD) {
        // Ends the timer first, because the messages sent below must not let it start the steps a
        // second time.
        KillTimer(nullptr, id);
        HWND sheet = nullptr;
        // The sheet's handle is not known here, so it is found as the top-level window that
        // answers with a current page.
        for (HWND w : HxTopLevelWindows())
            if (SendMessageW(w, PSM_GETCURRENTPAGEHWND, 0, 0))
                sheet = w;
        if (!sheet)
            return;
        HWND page = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        // Marks the page as changed by hand, as no control was touched and Apply would otherwise
        // be disabled.
        SendMessageW(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
        SendMessageW(sheet, PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
        // PSNRET_INVALID: the sheet keeps the page changed, Apply stays enabled.
        g_withoutStoreResult =
            IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW)) ? PSNRET_INVALID : PSNRET_NOERROR;
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    });
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof(header);
    header.pszCaption = u"Properties";
    header.nPages = 1;
    // The sheet takes the page over and destroys it on closing, so the test does not destroy it
    // itself.
    header.phpage = collected.pages.data();
    PropertySheetW(&header);
    EXPECT_EQ(g_withoutStoreResult, PSNRET_INVALID);
    ext->Release();
    EXPECT_EQ(Entry("DllCanUnloadNow")(), S_OK);
}

}  // namespace
