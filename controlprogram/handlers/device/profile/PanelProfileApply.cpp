// Applying a profile document to the device, and the factory default over every output terminal.
#include "controlprogram/handlers/device/profile/PanelProfileHandler.h"

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/Utility.h"

namespace panel_profile_apply_detail {

constexpr float kApplyTolerance = 0.03f;

bool IsCaptureKind(int kind) {
    return kind == 2 || kind == 3 || kind == 8 || kind == 10 || kind == 11 || kind == 104;
}

// The output terminal of a render kind; 0 for a kind without one of its own (HDMI).
int TerminalOfKind(int kind) {
    switch (kind) {
        case 1:
        case 12:
            return 1;
        case 4:
            return 3;
        case 7:
            return 2;
        default:
            return 0;
    }
}

// The 12-byte combined format value.
struct DeviceFormatValue {
    int32_t sampleRate;
    int32_t bitDepth;
    int32_t channels;
};
static_assert(sizeof(DeviceFormatValue) == 12);

}  // namespace panel_profile_apply_detail

using namespace panel_profile_apply_detail;

void CPanelProfileHandler::ClearPendingFormat() {
    m_channels = {};
    m_sampleRate = {};
    m_bitDepth = {};
}

void CPanelProfileHandler::ApplyDocument(IXmlObject* root) {
    // Values pending from an earlier walk never reach this one's device.
    ClearPendingFormat();
    WalkProfileXml(root, kWalkApply, nullptr);
}

void CPanelProfileHandler::PostToHost(UINT message) {
    if (m_pPanel)
        m_pPanel->PostMessageToHost(message, 0, 0);
}

void CPanelProfileHandler::ResetEnableSwitches(int mask) {
    IDriverInstance* link = GetDriverInstance();
    for (const ProfilePropertyRow& row : ProfilePropertyTable) {
        if (!(row.flags & kProfileSwitch))
            continue;
        for (int bit = 1; bit <= kMaskSpeakerQuarter; bit <<= 1) {
            if (!(mask & bit) || !(row.kinds & bit))
                continue;
            const int32_t zero = 0;
            link->SetPropertyOnKind(MaskBitToKind(bit), row.name, &zero, kValueInt, 0, nullptr, 0,
                                    0);
        }
    }
}

int CPanelProfileHandler::SelectProfile(const std::u16string& key) {
    auto it = m_profiles.find(key);
    if (it == m_profiles.end())
        return 0;
    if (key == m_strCurrentProfile)
        return 1;
    CMainHandler* main = GetMainHandler();
    if (main)
        main->UpdateVirtualHandler();
    IDriverInstance* link = GetDriverInstance();
    const int render = link->KindFromPrefix(link->GetDefaultRenderName());
    ResetEnableSwitches(KindToMaskBit(render));
    ApplyDocument(it->second->document);
    ApplyDeviceFormat(render);
    m_strCurrentProfile = key;
    if (main) {
        main->Refresh();
        if (CxSkinCtrl* list = main->FindControl(u"PanelDeviceList"))
            if (IHandler* handler = list->GetListener())
                handler->Refresh();
    }
    return 1;
}

int CPanelProfileHandler::ApplyProfileProperty() {
    IDriverInstance* link = GetDriverInstance();
    const int kind = ExactEndpointKind(m_strEndpointName, m_strEndpointFlow, 0);
    if (kind != link->KindFromPrefix(link->GetDefaultRenderName()) && !m_nFactoryDefault)
        return -1;
    const std::u16string& name =
        m_strProperty[kAttrName].empty() ? m_strProperty[kAttrUIName] : m_strProperty[kAttrName];
    if (name.empty())
        return -1;
    const WCHAR* n = name.c_str();
    if (GetPropertyValueType(name) == kProfileFloat) {
        float value = ParseProfileFloat(m_strProperty[kAttrValue]);
        float live = 0.0f;
        void* p = &live;
        if (name == u"VolumeControl" || name == u"AAVolumeControl") {
            int32_t arg = ParseProfileInteger(m_strProperty[kAttrArgs]);
            void* a = &arg;
            if (link->GetPropertyOnKind(kind, n, &p, kValueFloat, 0, &a, 0, 0, 0, kCopyLive) == 0 &&
                IsFloatNear(live, value, kApplyTolerance))
                return 0;
            return link->SetPropertyOnKind(kind, n, &value, kValueFloat, 0, &arg, 0, 0);
        }
        if (link->GetPropertyOnKind(kind, n, &p, kValueFloat, 0, nullptr, 0, 0, 1, kCopyLive) ==
                0 &&
            IsFloatNear(live, value, kApplyTolerance))
            return 0;
        return link->SetPropertyOnKind(kind, n, &value, kValueFloat, 0, nullptr, 0, 0);
    }
    int32_t value = ParseProfileInteger(m_strProperty[kAttrValue]);
    const bool defaultDevice = name == u"DefaultDeviceControl";
    if (defaultDevice && !IsCaptureKind(kind))
        m_defaultDeviceKinds.push_back(kind);
    PendingFormatValue* pending = nullptr;
    if (name == u"DevChannelNumControl")
        pending = &m_channels;
    else if (name == u"DevSampleRateControl")
        pending = &m_sampleRate;
    else if (name == u"DevBitDepthControl")
        pending = &m_bitDepth;
    int32_t live = 0;
    void* p = &live;
    if (link->GetPropertyOnKind(kind, n, &p, kValueInt, 0, nullptr, 0, 0, 1, kCopyLive) == 0 &&
        live == value) {
        if (pending)
            *pending = {0, value, 1};
        return 0;
    }
    if (defaultDevice) {
        if (IsCaptureKind(kind)) {
            const int32_t role = 0;
            const int result = link->SetPropertyOnKind(kind, n, &value, kValueInt, 0, &role, 1, 0);
            PostToHost(kDefaultDeviceChangedMessage);
            return result;
        }
        // A device with output terminals changes its default through the terminal instead.
        int32_t terminal = 0, zero = 0;
        void* t = &terminal;
        void* z = &zero;
        if (link->GetProperty(u"OutputTerminalTypeControl", &t, kValueInt, 0, &z, 0, 0, 1,
                              kCopyLive) == 0)
            return -1;
        const int32_t role = 1;
        const int result = link->SetPropertyOnKind(kind, n, &value, kValueInt, 0, &role, 1, 0);
        PostToHost(kDefaultDeviceChangedMessage);
        return result;
    }
    if (name == u"DeviceSpecificControl") {
        const int32_t zero = 0;
        return link->SetPropertyOnKind(kind, n, &value, kValueInt, 0, &zero, 1, 0);
    }
    if (pending) {
        *pending = {1, value, 1};
        return link->SetPropertyOnKind(kind, n, &value, kValueInt, 4, nullptr, 0, 0);
    }
    return link->SetPropertyOnKind(kind, n, &value, kValueInt, 0, nullptr, 0, 0);
}

void CPanelProfileHandler::ApplyDeviceFormat(int kind) {
    IDriverInstance* link = GetDriverInstance();
    const int count = m_channels.flag + m_sampleRate.flag + m_bitDepth.flag;
    if (kind == kKindSPDIFOut)
        m_channels = {m_channels.flag, 2, 1};
    if (count >= 2) {
        // A field the profile did not hold keeps the device's own value.
        auto field = [&](PendingFormatValue& v, const WCHAR* name) {
            if (v.known)
                return v.value;
            int32_t live = 0;
            void* p = &live;
            link->GetPropertyOnKind(kind, name, &p, kValueInt, 0, nullptr, 0, 0, 0, kCopyLive);
            return live;
        };
        DeviceFormatValue format{};
        format.sampleRate = field(m_sampleRate, u"DevSampleRateControl");
        format.bitDepth = field(m_bitDepth, u"DevBitDepthControl");
        format.channels = field(m_channels, u"DevChannelNumControl");
        link->SetPropertyOnKind(kind, u"DevFormatControl", &format, 4, sizeof format, nullptr, 0,
                                0);
    } else {
        const struct {
            PendingFormatValue* v;
            const WCHAR* name;
        } order[] = {{&m_channels, u"DevChannelNumControl"},
                     {&m_sampleRate, u"DevSampleRateControl"},
                     {&m_bitDepth, u"DevBitDepthControl"}};
        for (const auto& o : order)
            if (o.v->flag == 1)
                link->SetPropertyOnKind(kind, o.name, &o.v->value, kValueInt, 4, nullptr, 0, 0);
    }
    ClearPendingFormat();
}

int CPanelProfileHandler::ApplyFactoryDefault() {
    IProgramServices* app = GetProgramServices();
    std::u16string path = app ? app->GetProgramFolder() : std::u16string();
    path += u"FactoryDefault.xml";
    CProfileControl* control = CProfileControl::GetInstance();
    if (!control)
        return 0;
    IDriverInstance* link = GetDriverInstance();
    auto load = [&] {
        // The default writers may have used the controller since.
        control->SetListener(this);
        m_nFactoryDefault = 1;
        const int result = control->Load(path.c_str());
        m_nFactoryDefault = 0;
        return result;
    };
    int32_t zero = 0, two = 2;
    int32_t terminal = 0;
    void* t = &terminal;
    void* z = &zero;
    if (link->GetPropertyOnPrimaryRender(u"OutputTerminalTypeControl", &t, kValueInt, 0, &z, 0, 0,
                                         1, kCopyLive) != 0) {
        const int result = load();
        ClearPendingFormat();
        return result;
    }
    m_defaultDeviceKinds.clear();
    int32_t mask = 0;
    void* m = &mask;
    void* w = &two;
    link->GetPropertyOnPrimaryRender(u"OutputTerminalTypeControl", &m, kValueInt, 0, &w, 0, 0, 1,
                                     kCopyLive);
    auto setTerminal = [&](int32_t value) {
        return link->SetPropertyOnPrimaryRender(u"OutputTerminalTypeControl", &value, kValueInt, 0,
                                                &zero, 0, 0);
    };
    int last = 0;
    for (int32_t offered : {1, 2}) {
        if (!(mask & (1 << (offered - 1))))
            continue;
        setTerminal(offered);
        link->RefreshDeviceList();
        link->InitDefaultSettings();
        const int32_t one = 1;
        link->SetPropertyOnPrimaryRender(u"DefaultDeviceControl", &one, kValueInt, 0, &zero, 0, 0);
        last = load();
    }
    // Back on the terminal of the last render default device the document named.
    bool restored = false;
    while (!m_defaultDeviceKinds.empty() && !restored) {
        const int kind = m_defaultDeviceKinds.back();
        m_defaultDeviceKinds.pop_back();
        const int value = TerminalOfKind(kind);
        if (value != 0)
            restored = setTerminal(value) == 0;
    }
    if (!restored)
        setTerminal(terminal);
    link->RefreshDeviceList();
    PostToHost(kDefaultDeviceChangedMessage);
    m_nFactoryDefault = 0;
    ClearPendingFormat();
    return last;
}
