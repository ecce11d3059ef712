// The driver link over a scripted fake of its two libraries whose endpoints, identities,
// replies, result codes, argument write-backs and button records come from the input: the
// enumeration, capability queries, property calls and the button link must stay inside every
// buffer (the fake writes and reads each in full) and keep the contract. The device
// information store reads one small valid "Profile.xml" (its documents have their own
// target). The control program and its application object (folders and settings) are made
// once for the run, as a test fixture's would be; each input builds, drives and releases its
// own link.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <afxthread.h>
#include <hxwin32.h>
#include <windows.h>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/VistaroApp.h"
#include "fuzz/common/FuzzSupport.h"
#include "fuzz/common/ProgramRunner.h"
#include "platform/vendor/fake/FakeVendor.h"

namespace vf = hx::vendorfake;

namespace {

// Hands out the input byte by byte, then zeros for good, so a short input still scripts and drives
// a complete run.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t Word() {
        return Byte() | uint32_t(Byte()) << 8 | uint32_t(Byte()) << 16 | uint32_t(Byte()) << 24;
    }
    bool Empty() const { return m_at >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

const LONG kKinds[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 104, 0, -3, 6};
const LONG kStates[] = {1, 2, 3, 4, 8, 0, 5};
// Script names its rules from this table and Drive draws its property calls from it too, so a call
// has a fair chance of meeting a rule written for it. The last entry tries an empty name.
const char16_t* const kNames[] = {u"GetDeviceID",
                                  u"GetSupportFeature",
                                  u"DefaultDeviceControl",
                                  u"IsSupportDolbyDigitalLive",
                                  u"IsSupportDTSInteractive",
                                  u"IsSupportAurelSurround71",
                                  u"HWEQBassControl",
                                  u"HWEQTrebleControl",
                                  u"BoostControl",
                                  u"AGCControl",
                                  u"GetDeviceFriendlyName",
                                  u"IsSupportFormat",
                                  u"OutputTerminalTypeControl",
                                  u"VirtualSurroundEffectControl",
                                  u"AAVolumeControl",
                                  u"Enable_RIRIRO_HPSPK_LFX",
                                  u"Enable_ENC_LFX",
                                  u"GetDirectXVer",
                                  u"VolumeControl",
                                  u""};
const char16_t kAlphabet[] = u"0123456789,.-+ vidpen_&\\{}ABCDEFabcdef";
const char16_t* const kKeys[] = {u"SpeakerEQ",
                                 u"SpeakerQuarterSetting",
                                 u"HeadPhoneVirtualDolbyHPVS",
                                 u"MicInKaraoke",
                                 u"DesktopMicAurelMagicVoice",
                                 u"SpeakerDTSNeoPC",
                                 u"SpeakerDolbyPLIIx",
                                 u"EX",
                                 u"Setting",
                                 u"AAVolumeControl",
                                 u"VirtualAurelSurroundHeadPhone",
                                 u"HDMIVol",
                                 u"SPDInInVol"};

std::string g_root;

// Turns the input into the fake's state. Endpoints, rules, buttons and hidden names are added to
// what is there, so this relies on the vf::Reset that ends the input before.
void Script(Input& in) {
    // This byte serves three times: its upper four bits here, bit 0 as the Vista switch in
    // LLVMFuzzerTestOneInput, and again as the first byte Drive reads.
    const uint8_t flags = in.Byte();
    auto& s = vf::State();
    for (int list = 0; list < 2; ++list) {
        const int n = in.Byte() % 5;
        for (int i = 0; i < n; ++i) {
            const LONG kind = kKinds[in.Byte() % std::size(kKinds)];
            const LONG state = kStates[in.Byte() % std::size(kStates)];
            // The first list gets ids 0 to 3 and the second 8 to 11, so an id never occurs twice
            // across the two.
            s.lists[list].push_back({ULONG(list * 8 + i), kind, LONG(in.Byte() % 3), state});
        }
    }
    if (flags & 0x10)
        s.createResult = 1;
    if (flags & 0x20)
        s.hidden.insert("PropertyControl");
    if (flags & 0x40)
        s.hidden.insert("GetButtonDescription");
    s.defaultGetResult = (flags & 0x80) ? 0 : 1;
    const int rules = in.Byte() % 24;
    // Without the check for the end, the zeros of a used-up input would go on adding identical
    // rules up to the count.
    for (int r = 0; r < rules && !in.Empty(); ++r) {
        vf::PropertyRule rule;
        const uint8_t e = in.Byte();
        // Ids run from 0 to 15, so a rule may name an endpoint in neither list: 25 gives 9, which
        // exists only if the second list has two or more entries. From 200 up the rule keeps its
        // default endpoint.
        if (e < 200)
            rule.endpoint = ULONG(e % 16);
        rule.name = kNames[in.Byte() % std::size(kNames)];
        const uint8_t mode = in.Byte();
        rule.set = mode & 1;
        // Both bits must be set for a result of -128 to 127. Otherwise the result is 0 and no byte
        // is used up.
        rule.result = (mode & 6) == 6 ? int(int8_t(in.Byte())) : 0;
        // One byte is read either way: 200 gives 800 characters with bit 3 set and 8 without it.
        // The long form reaches 1020.
        const size_t length = (mode & 8) ? size_t(in.Byte()) * 4 : in.Byte() % 24;
        for (size_t i = 0; i < length; ++i)
            rule.text.push_back(kAlphabet[in.Byte() % (std::size(kAlphabet) - 1)]);
        if (mode & 0x10)
            rule.rawValue.assign(1024, in.Byte() | 1);  // no terminator anywhere
        if (mode & 0x20)
            for (int i = 0; i < 12; ++i)
                rule.argsWriteBack.push_back(in.Byte());
        s.rules.push_back(std::move(rule));
    }
    s.sizeAnswer = in.Byte() * 3u;
    if (in.Byte() & 1)
        s.sizeReportBack = in.Byte() * 2u;
    if (in.Byte() & 1)
        s.sizeQueryResult = S_OK;
    const int buttons = in.Byte() % 6;
    for (int b = 0; b < buttons; ++b) {
        HeadsetButtonRecord r{};
        const uint8_t code = in.Byte();
        // Odd bytes give 105, even ones with bit 1 set give 108, and the rest, multiples of four,
        // stand for themselves: 7 gives 105, 6 gives 108, 12 stays 12.
        r.nCode = code & 1 ? 105 : (code & 2 ? 108 : LONG(code));
        r.nKind = kKinds[in.Byte() % std::size(kKinds)];
        r.nFlow = in.Byte() % 2;
        r.nIndicator = in.Byte() & 1;
        s.buttons.push_back(r);
    }
}

PFN_QVHID_BUTTON_STATE g_state = nullptr;
void OnButton(HeadsetButtonRecord*) {}

// Takes the link through a fixed order of calls: enumeration, support queries, selection, property
// calls, then the buttons from start to stop. Results are ignored, since the verdict is the fake's
// count of violations, read once the link is released.
void Drive(CDriverInstance& link, Input& in) {
    link.CountUsableDevices();
    link.IsReady();
    link.RefreshDeviceList();
    for (const char16_t* key : kKeys)
        link.IsSupported(key);
    link.GetMaxChannels(1);
    link.GetMaxChannels(0);
    link.RefreshDefaultDevices();
    link.SelectDeviceByName(u"HeadPhoneEQ");
    link.SetDefaultRenderByName(u"Speaker");
    link.SetDefaultCaptureByName(u"MicIn");
    for (int i = 0; i < 4; ++i) {
        const int type = in.Byte() % 5;
        const int size = int(in.Byte()) * 9;
        const int argsSize = int(in.Byte()) * 5;
        const int selector = in.Byte() & 1;
        // Fresh zeroed buffers each round, so nothing written in one round reaches the next.
        // Within a round, SetProperty sends back whatever GetProperty left in out.
        std::vector<BYTE> out(2048), args(2048);
        void* o = out.data();
        void* a = args.data();
        const char16_t* name = kNames[in.Byte() % std::size(kNames)];
        // An odd argsSize passes the argument buffer, an even one a null pointer with the size
        // kept: a byte of 3 gives 15 with arguments, 4 gives 20 without. The result pointer goes
        // by address, so SetProperty below uses out.data(), which the call cannot change.
        link.GetProperty(name, &o, type, size, (argsSize & 1) ? &a : nullptr, type, argsSize, 1,
                         selector);
        link.SetProperty(name, out.data(), type, size, args.data(), type, argsSize);
        link.GetPropertyOnKind(kKinds[in.Byte() % std::size(kKinds)], u"__Balance", &o, type, size,
                               nullptr, 0, 0, 0, 0);
    }
    // The link gets the address of g_state to fill in. The matching stop comes last, before the
    // caller releases the link.
    link.StartHeadsetButtons(&OnButton, &g_state, nullptr);
    link.RefreshButtonStates();
    link.ShowAsioPanel();
    // Channels run from -2 to 253, so negative numbers and ones beyond any speaker layout are
    // tried.
    link.PlayChannelTestSound(u"t.wav", int(in.Byte()) - 2);
    link.SetListenToDevice(2, 1);
    link.RestoreListenToDevice();
    link.StopAllListenToDevice(1);
    link.InitDefaultSettings();
    link.StopHeadsetButtons();
}

hxfuzz::ProgramRunner* g_Program = nullptr;
CVistaroApp* g_App = nullptr;  // the program's, for the run
CAppSettings* g_Settings = nullptr;  // as the settings file left them, for every input
// The device information file of every input: one value of one endpoint.
constexpr char kProfile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile Name=\"Backup\"><Endpoint Name=\"Mic\" "
    "DataFlow=\"In\"><ApoEffect Name=\"MicInVolume\"><Property Name=\"\" Value=\"0\" "
    "UIName=\"__AABalance\"/></ApoEffect></Endpoint></Profile>\n";

}  // namespace


extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static hxfuzz::TempRoot root;
    g_root = root.Path();
    HxSetSandboxRoot(g_root);
    // The same fake stands at the vista and the xp path, so either value of m_bVista finds a
    // library. These paths and the C: paths given to ProgramRunner below name the same three files
    // and must change together.
    for (const auto& [path, module] :
         {std::pair{"/Program Files/Vistaro/Driver/x64/vista/Cfglink.dll", HX_FAKE_CFGLINK},
          std::pair{"/Program Files/Vistaro/Driver/x64/xp/Cfglink.dll", HX_FAKE_CFGLINK},
          std::pair{"/Program Files/Vistaro/Driver/QVHID/QVHID_X64.dll", HX_FAKE_QVHID}}) {
        // Joined as strings because path begins with a slash: the path operator / would drop
        // g_root and point at the real root.
        std::filesystem::path p = g_root + path;
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::copy_file(module, p, std::filesystem::copy_options::overwrite_existing);
    }
    std::ofstream(g_root + "/Program Files/Vistaro/ASIO.ini")
        << "[12340ABC]\r\nGUID=11112222-3333-4444-5555-666677778888\r\n";
    // Lives for the process, with its program.
    g_Program = new hxfuzz::ProgramRunner(
        {u"C:\\Program Files\\Vistaro\\Driver\\x64\\vista\\Cfglink.dll",
         u"C:\\Program Files\\Vistaro\\Driver\\x64\\xp\\Cfglink.dll",
         u"C:\\Program Files\\Vistaro\\Driver\\QVHID\\QVHID_X64.dll"});
    g_Program->Run([] {
        g_App = new CVistaroApp;
        g_App->InitFolders();
        g_App->CreateSettings();
        // Copied once CreateSettings has filled the settings. Each input starts by assigning this
        // copy back, so a setting changed by one does not carry over to the next.
        g_Settings = new CAppSettings(*g_App->GetSettings());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // The size is tested first, so an empty input counts as Vista and data[0] is not read.
    const bool vista = (size == 0) || (data[0] & 1);
    // The fake must hold its endpoints and rules before GetInstance builds the link against it.
    Script(in);
    g_Program->Run([&] {
        g_App->m_bVista = vista ? TRUE : FALSE;
        *g_App->GetSettings() = *g_Settings;
        // Written anew for each input, so earlier changes to the file do not last. The temporary
        // stream closes at the end of the statement, and the file is complete before the link is
        // built.
        std::ofstream(g_root + "/ProgramData/Vistaro/Profile.xml", std::ios::binary) << kProfile;
        auto* link = static_cast<CDriverInstance*>(CDriverInstance::GetInstance());
        // A second reader from the first byte: the bytes that scripted the fake also choose the
        // calls. Going on with in would often leave Drive nothing but zeros.
        Input drive(data, size);
        Drive(*link, drive);
        ReleaseDriverInstance(link);
    });
    // Checked after ReleaseDriverInstance, so a breach during release counts too, and before
    // vf::Reset renews the state.
    if (vf::State().violations != 0) {
        std::fprintf(stderr, "the link broke the libraries' contract\n");
        std::abort();
    }
    // The next input starts from the script and tables this one found.
    vf::Reset();
    CDeviceInfoSetting::ResetTables();
    return 0;
}
