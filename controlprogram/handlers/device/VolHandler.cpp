#include "controlprogram/handlers/device/VolHandler.h"

#include <cmath>
#include <cstdlib>

#include "controlprogram/core/AppSettings.h"
#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinTextBox.h"
#include "controlprogram/skin/Utility.h"

const ChannelPairEntry ChannelPairTable[kChannelPairCount] = {
    {u"LeftChannel", u"LdB", u"RightChannel", u"RdB", u"Balance"},
    {u"RightChannel", u"RdB", u"LeftChannel", u"LdB", u"Balance"},
    {u"AALeft", u"AALdB", u"AARight", u"AARdB", u"AABalance"},
    {u"AARight", u"AARdB", u"AALeft", u"AALdB", u"AABalance"},
    {u"FrontLeft", u"LFdB", u"FrontRight", u"RFdB", u"FrontBalance"},
    {u"FrontRight", u"RFdB", u"FrontLeft", u"LFdB", u"FrontBalance"},
    {u"RearLeft", u"LBdB", u"RearRight", u"RBdB", u"RearBalance"},
    {u"RearRight", u"RBdB", u"RearLeft", u"LBdB", u"RearBalance"},
    {u"CWLeft", u"CdB", u"CWRight", u"WdB", u"CWBalance"},
    {u"CWRight", u"WdB", u"CWLeft", u"CdB", u"CWBalance"},
    {u"SideLeft", u"LSdB", u"SideRight", u"RSdB", u"SideBalance"},
    {u"SideRight", u"RSdB", u"SideLeft", u"LSdB", u"SideBalance"},
};

const LevelBoxEntry LevelBoxTable[kLevelBoxCount] = {
    {u"LdB", u"LeftChannel"}, {u"RdB", u"RightChannel"}, {u"AALdB", u"AALeft"},
    {u"AARdB", u"AARight"},   {u"LFdB", u"FrontLeft"},   {u"RFdB", u"FrontRight"},
    {u"LBdB", u"RearLeft"},   {u"RBdB", u"RearRight"},   {u"CdB", u"CWLeft"},
    {u"WdB", u"CWRight"},     {u"LSdB", u"SideLeft"},    {u"RSdB", u"SideRight"},
};

namespace vol_handler_detail {

std::u16string Str(const WCHAR* name) { return name ? std::u16string(name) : std::u16string(); }

// The AA properties serve the AA sliders and, for the level operations, their boxes too.
bool IsAASlider(const std::u16string& n) { return n == u"AALeft" || n == u"AARight"; }
bool IsAAChannel(const std::u16string& n) {
    return IsAASlider(n) || n == u"AALdB" || n == u"AARdB";
}

const WCHAR* BalanceProperty(const std::u16string& n) {
    if (n == u"AABalance")
        return u"__AABalance";
    if (n == u"Balance")
        return u"__Balance";
    if (n == u"FrontBalance")
        return u"__FrontBalance";
    if (n == u"RearBalance")
        return u"__RearBalance";
    if (n == u"CWBalance")
        return u"__CWBalance";
    if (n == u"SideBalance")
        return u"__SideBalance";
    return nullptr;
}

const WCHAR* MuteProperty(const std::u16string& n) {
    if (n == u"AAMute")
        return u"AAMuteControl";
    if (n == u"Mute")
        return u"MuteControl";
    return nullptr;
}

std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 128 ? char(c) : '?');
    return out;
}

}  // namespace vol_handler_detail

using namespace vol_handler_detail;

float CVolHandler::ReadFloat(const WCHAR* property, int channel, bool withChannel, int record,
                             int selector, bool* ok) {
    float value = 0.0f;
    int arg = channel;
    void* valuePtr = &value;
    void* argPtr = &arg;
    IDriverInstance* link = GetDriverInstance();
    const int r = link ? link->GetProperty(property, &valuePtr, 2, 0, withChannel ? &argPtr : nullptr,
                                           0, 0, record, selector)
                       : -1;
    if (ok)
        *ok = r == 0;
    return r == 0 ? value : 0.0f;
}

int CVolHandler::ReadInt(const WCHAR* property, int record, int selector, bool* ok) {
    int value = 0;
    void* valuePtr = &value;
    IDriverInstance* link = GetDriverInstance();
    const int r =
        link ? link->GetProperty(property, &valuePtr, 0, 0, nullptr, 0, 0, record, selector) : -1;
    if (ok)
        *ok = r == 0;
    return r == 0 ? value : 0;
}

int CVolHandler::WriteInt(const WCHAR* property, int value) {
    IDriverInstance* link = GetDriverInstance();
    return link && link->SetProperty(property, &value, 0, 0, nullptr, 0, 0) == 0 ? 1 : 0;
}

int CVolHandler::WriteFloat(const WCHAR* property, int channel, float value) {
    IDriverInstance* link = GetDriverInstance();
    int arg = channel;
    return link && link->SetProperty(property, &value, 2, 0, &arg, 0, 0) == 0 ? 1 : 0;
}

void CVolHandler::RepaintParentOf(const WCHAR* name) {
    if (CxSkinCtrl* c = FindControl(name)) {
        if (CLayerWnd* parent = c->GetParent())
            parent->Invalidate(0);
    }
}

int CVolHandler::ChannelOf(const std::u16string& slider) {
    CxSkinCtrl* c = slider.empty() ? nullptr : FindControl(slider.c_str());
    if (!c)
        return 0;
    return std::atoi(Narrow(c->GetTag()).c_str());
}

int CVolHandler::ListenKindOf(const std::u16string& button) {
    CxSkinCtrl* c = FindControl(button.c_str());
    IDriverInstance* link = GetDriverInstance();
    if (!c || !link)
        return 0;
    return link->KindFromName(c->GetTag());
}

// --- own virtual operations ---

int CVolHandler::SetSliderPos(const WCHAR* name, float position) {
    auto* slider = dynamic_cast<IxSkinSlider*>(FindControl(name));
    if (!slider)
        return 0;
    slider->SetPos(position, 0);
    return 1;
}

int CVolHandler::SetTextBoxText(const WCHAR* name, const std::u16string& text) {
    auto* box = dynamic_cast<IxSkinTextBox*>(FindControl(name));
    if (!box)
        return 0;
    box->SetText(text.c_str(), 0);
    return 1;
}

int CVolHandler::IsChannelChanged(const WCHAR* name) {
    const std::u16string n = Str(name);
    const WCHAR* property = IsAASlider(n) ? u"AAVolumeScalarControl" : u"VolumeScalarControl";
    const int channel = ChannelOf(n);
    const float device = ReadFloat(property, channel, true, 0, 0);
    const float stored = ReadFloat(property, channel, true, 0, 1);
    return IsFloatNear(device, stored, kChangeTolerance) ? 0 : 1;
}

void CVolHandler::SetButtonCheck(const WCHAR* name, int checked) {
    if (auto* button = dynamic_cast<IxSkinButton*>(FindControl(name)))
        button->SetCheck(checked, 1);
}

int CVolHandler::RefreshChannel(const WCHAR* name) {
    const std::u16string n = Str(name);
    const int channel = ChannelOf(n);
    const ChannelPairEntry row = FindChannelPair(n);
    IProgramServices* app = GetProgramServices();
    const bool vista = !app || app->IsVistaOrLater();
    bool fixed = false;
    if (!vista && m_strName == u"SPDIFInVolHandler") {
        fixed = true;
    } else {
        IDriverInstance* link = GetDriverInstance();
        float master = 0.0f;
        int arg = -1;
        void* valuePtr = &master;
        void* argPtr = &arg;
        const int r = link ? link->GetPropertyOnKind(4, u"VolumeScalarControl", &valuePtr, 2, 0,
                                                     &argPtr, 0, 0, 1, 0)
                           : -1;
        fixed = r != 0 && m_strName == u"SPDIFOutVolHandler";
    }
    if (fixed) {
        SetTextBoxText(row.levelBox.c_str(), u"0.00");
        SetSliderPos(name, 100.0f);
        return 1;
    }
    const bool aa = IsAASlider(n);
    const float level = ReadFloat(aa ? u"AAVolumeControl" : u"VolumeControl", channel, true, 1, 0);
    SetTextBoxText(row.levelBox.c_str(), FormatVolumeText(name, level));
    bool ok = false;
    const float scalar =
        ReadFloat(aa ? u"AAVolumeScalarControl" : u"VolumeScalarControl", channel, true, 1, 0, &ok);
    float position = float(double(scalar) * 100.0);
    if (!vista)
        position = float(std::floor(double(position) + 0.1));
    SetSliderPos(name, position);
    return ok ? 1 : 0;
}

int CVolHandler::GetMute(const WCHAR* name) {
    const WCHAR* property = MuteProperty(Str(name));
    return property && ReadInt(property, 1, 0) != 0 ? 1 : 0;
}

int CVolHandler::GetBalance(const WCHAR* name) {
    const WCHAR* property = BalanceProperty(Str(name));
    return property && ReadInt(property, 1, 0) != 0 ? 1 : 0;
}

// --- IVolHandler ---

int CVolHandler::SetMute(const WCHAR* name, int on) {
    const WCHAR* property = MuteProperty(Str(name));
    return property ? WriteInt(property, on ? 1 : 0) : 0;
}

int CVolHandler::SetBalance(const WCHAR* name, int on) {
    const WCHAR* property = BalanceProperty(Str(name));
    return property ? WriteInt(property, on ? 1 : 0) : 0;
}

int CVolHandler::SetVolumeScalar(const WCHAR* name, int channel, float value) {
    return WriteFloat(IsAASlider(Str(name)) ? u"AAVolumeScalarControl" : u"VolumeScalarControl",
                      channel, value);
}

int CVolHandler::SetVolume(const WCHAR* name, int channel, float decibels) {
    return WriteFloat(IsAAChannel(Str(name)) ? u"AAVolumeControl" : u"VolumeControl", channel,
                      decibels);
}

// --- non-virtual helpers ---

float CVolHandler::ClampUnit(float x) {
    if (x >= 1.0f)
        return 1.0f;
    if (x < 0.0f)
        return 0.0f;
    return x;
}

float CVolHandler::GetChannelVolume(const WCHAR* name, int channel, int scalar) {
    const bool aa = IsAAChannel(Str(name));
    const WCHAR* property = scalar ? (aa ? u"AAVolumeScalarControl" : u"VolumeScalarControl")
                                   : (aa ? u"AAVolumeControl" : u"VolumeControl");
    return ReadFloat(property, channel, true, 1, 0);
}

float CVolHandler::GetVolumeLimit(const WCHAR* name, int max) {
    const bool aa = IsAAChannel(Str(name));
    const WCHAR* property = max ? (aa ? u"GetAAMaxVol" : u"GetMaxVol")
                                : (aa ? u"GetAAMinVol" : u"GetMinVol");
    return ReadFloat(property, 0, false, 1, 0);
}

float CVolHandler::ClampToVolumeRange(const WCHAR* name, float x) {
    const float high = GetVolumeLimit(name, 1);
    const float low = GetVolumeLimit(name, 0);
    if (x >= high)
        return high;
    if (x < low)
        return low;
    return x;
}

std::u16string CVolHandler::FormatDecibels(float x) {
    std::u16string text = FormatString(u"%.2f", double(x));
    if (text == u"-0.00")
        text = u"0.00";
    return text;
}

std::u16string CVolHandler::FormatVolumeText(const WCHAR* name, float decibels) {
    const float high = GetVolumeLimit(name, 1);
    if (decibels >= high)
        return FormatDecibels(high);
    const float low = GetVolumeLimit(name, 0);
    if (decibels <= low)
        return FormatDecibels(low);
    return FormatDecibels(decibels);
}

void CVolHandler::ShowVolumeRangeError(const WCHAR* name) {
    IProgramServices* app = GetProgramServices();
    IDriverInstance* link = GetDriverInstance();
    if (!app || !link)
        return;
    std::u16string kind = link->GetCurrentDeviceName();
    if (kind == u"DesktopMic")
        kind = u"MicIn";
    else if (kind == u"SpeakerQuarter")
        kind = u"Speaker";
    const std::u16string key = FormatString(u"ml_%sVol_VoldB_Range_Error", kind.c_str());
    const std::u16string caption = app->GetLanguageString(u"ml_Message_Caption");
    std::u16string message = app->GetLanguageString(key);
    if (kind == u"HeadPhone" && message.empty())
        message =
            app->GetLanguageString(FormatString(u"ml_%sVol_VoldB_Range_Error", u"Headphone"));
    const size_t first = message.find(u"{0:F2}");
    if (first != std::u16string::npos) {
        message.replace(first, 6, FormatDecibels(GetVolumeLimit(name, 0)));
        const size_t second = message.find(u"{1:F2}");
        if (second != std::u16string::npos)
            message.replace(second, 6, FormatDecibels(GetVolumeLimit(name, 1)));
    }
    if (message.empty())
        return;
    HWND host = m_pPanel ? m_pPanel->GetHostWnd() : nullptr;
    app->ShowMessageBox(host, message, caption, 16u);
}

ChannelPairEntry CVolHandler::FindChannelPair(const std::u16string& name) {
    for (const ChannelPairEntry& row : ChannelPairTable) {
        if (row.slider == name)
            return row;
    }
    return {};
}

LevelBoxEntry CVolHandler::FindChannelOfLevelBox(const std::u16string& name) {
    for (const LevelBoxEntry& row : LevelBoxTable) {
        if (row.levelBox == name)
            return row;
    }
    return {};
}

bool CVolHandler::IsLevelTextWellFormed(const std::u16string& text) {
    int stops = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'-' && (i != 0 || text.size() == 1))
            return false;
        if (text[i] == u'.') {
            ++stops;
            if (stops > 1 || text.size() == 1)
                return false;
        }
    }
    return true;
}

// --- IHandler ---

void CVolHandler::Refresh() {
    if (auto* mute = dynamic_cast<IxSkinButton*>(FindControl(u"Mute")))
        mute->SetCheck(GetMute(u"Mute"), 0);
    if (auto* balance = dynamic_cast<IxSkinButton*>(FindControl(u"Balance")))
        balance->SetCheck(GetBalance(u"Balance"), 0);
    if (auto* listen = dynamic_cast<IxSkinButton*>(FindControl(u"ListenToDevice"))) {
        const int kind = ListenKindOf(u"ListenToDevice");
        IProgramServices* app = GetProgramServices();
        CAppSettings* settings = app ? app->GetSettings() : nullptr;
        int value = 0;
        if (settings && (kind == 2 || kind == 10)) {
            m_nMicListenToDevice = settings->m_nMicInListenToDevice;
            value = m_nMicListenToDevice;
        } else if (settings && kind == 3) {
            m_nLineInListenToDevice = settings->m_nLineInListenToDevice;
            value = m_nLineInListenToDevice;
        }
        listen->SetCheck(value, 0);
    }
    if (CMainHandler* main = GetMainHandler())
        main->UpdateSpeakerVolume(this);
    RefreshChannel(u"LeftChannel");
    RefreshChannel(u"RightChannel");
    if (m_pPanel)
        m_pPanel->Invalidate(0);
}

int CVolHandler::IsChanged() {
    for (const WCHAR* mute : {u"MuteControl", u"AAMuteControl"}) {
        if (ReadInt(mute, 0, 0) != ReadInt(mute, 0, 1))
            return 1;
    }
    for (const WCHAR* slider : {u"LeftChannel", u"RightChannel", u"AALeft", u"AARight"}) {
        if (const int changed = IsChannelChanged(slider))
            return changed;
    }
    return 0;
}

// --- listeners ---

int CVolHandler::OnButtonClicked(const WCHAR* name) {
    const std::u16string n = Str(name);
    if (n == u"Balance" || n == u"AABalance" || n == u"FrontBalance" || n == u"RearBalance" ||
        n == u"CWBalance" || n == u"SideBalance") {
        const int v = GetBalance(name);
        SetBalance(name, v == 0);
        SetButtonCheck(name, v == 0);
    } else if (n == u"Mute" || n == u"AAMute") {
        SetMute(name, GetMute(name) == 0);
    } else if (n == u"ListenToDevice") {
        const int kind = ListenKindOf(n);
        IProgramServices* app = GetProgramServices();
        CAppSettings* settings = app ? app->GetSettings() : nullptr;
        int value = 0;
        if (kind == 2 || kind == 10) {
            m_nMicListenToDevice = m_nMicListenToDevice == 0 ? 1 : 0;
            value = m_nMicListenToDevice;
            if (settings)
                settings->m_nMicInListenToDevice = value;
        } else if (kind == 3) {
            m_nLineInListenToDevice = m_nLineInListenToDevice == 0 ? 1 : 0;
            value = m_nLineInListenToDevice;
            if (settings)
                settings->m_nLineInListenToDevice = value;
        }
        if (IDriverInstance* link = GetDriverInstance())
            link->SetListenToDevice(kind, value);
        if (settings)
            settings->Save();
    }
    return 1;
}

int CVolHandler::OnSliderChanged(const WCHAR* name, float position, int done) {
    const std::u16string n = Str(name);
    const float s = float(double(position) / 100.0);
    const ChannelPairEntry row = FindChannelPair(n);
    const int c = ChannelOf(n);
    const float before = GetChannelVolume(name, c, 1);
    const int cp = ChannelOf(row.partnerSlider);
    const float partnerBefore = GetChannelVolume(row.partnerSlider.c_str(), cp, 1);
    const int locked = GetBalance(row.balance.c_str());
    SetVolumeScalar(name, c, s);
    SetTextBoxText(row.levelBox.c_str(), FormatVolumeText(name, GetChannelVolume(name, c, 0)));
    if (CMainHandler* main = GetMainHandler())
        main->UpdateSpeakerVolume(this);
    if (locked) {
        const WCHAR* partner = row.partnerSlider.c_str();
        const float p = ClampUnit(
            float(double(position) / 100.0 - double(before) + double(partnerBefore)));
        SetVolumeScalar(partner, cp, p);
        SetSliderPos(partner, p * 100.0f);
        SetTextBoxText(row.partnerBox.c_str(),
                       FormatVolumeText(partner, GetChannelVolume(partner, cp, 0)));
    }
    RepaintParentOf(name);
    return 1;
}

int CVolHandler::OnTextSubmitted(const WCHAR* name, const WCHAR* text) {
    const std::u16string t = Str(text);
    const LevelBoxEntry row = FindChannelOfLevelBox(Str(name));
    const WCHAR* slider = row.slider.c_str();
    if (!IsLevelTextWellFormed(t)) {
        const int c = ChannelOf(row.slider);
        ShowVolumeRangeError(name);
        SetTextBoxText(name, FormatVolumeText(slider, GetChannelVolume(slider, c, 0)));
        return 0;
    }
    const float x = float(std::strtod(Narrow(t).c_str(), nullptr));
    if (auto* box = dynamic_cast<IxSkinTextBox*>(FindControl(name))) {
        if (IsFloatNear(x, GetVolumeLimit(name, 1), 0.05f))
            box->SetText(FormatDecibels(x).c_str(), 0);
    }
    const int c = ChannelOf(row.slider);
    if (x > GetVolumeLimit(name, 1) || x < GetVolumeLimit(name, 0)) {
        ShowVolumeRangeError(name);
        SetTextBoxText(name, FormatVolumeText(slider, GetChannelVolume(slider, c, 0)));
        return 0;
    }
    const float before = GetChannelVolume(name, c, 0);
    SetTextBoxText(name, FormatDecibels(x));
    SetVolume(name, c, x);
    SetSliderPos(slider, GetChannelVolume(slider, c, 1) * 100.0f);
    const ChannelPairEntry pair = FindChannelPair(row.slider);
    if (GetBalance(pair.balance.c_str())) {
        const WCHAR* partnerBox = pair.partnerBox.c_str();
        const WCHAR* partner = pair.partnerSlider.c_str();
        const int cp = ChannelOf(pair.partnerSlider);
        float p = GetChannelVolume(partnerBox, cp, 0) + (x - before);
        p = ClampToVolumeRange(partnerBox, p);
        SetTextBoxText(partnerBox, FormatDecibels(p));
        SetVolume(partnerBox, cp, p);
        SetSliderPos(partner, GetChannelVolume(partner, cp, 1) * 100.0f);
    }
    RepaintParentOf(name);
    return 1;
}

int CVolHandler::OnEditEnded(const WCHAR* name, const WCHAR* text) {
    const LevelBoxEntry row = FindChannelOfLevelBox(Str(name));
    const WCHAR* slider = row.slider.c_str();
    const std::u16string t =
        FormatVolumeText(slider, GetChannelVolume(slider, ChannelOf(row.slider), 0));
    if (Str(text) != t)
        SetTextBoxText(name, t);
    return 1;
}
