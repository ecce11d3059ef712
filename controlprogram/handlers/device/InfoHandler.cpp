/*
 * Fills two dialogs from one handler class, chosen by the constructor's flag. The main one asks
 * the driver for version texts and for the support behind each logo, marks the results in
 * LogoTable, folds complete groups into one logo and lays out what is marked. The detail one reads
 * Information.info into a flat list of names, versions and dates and shows it in rows copied from
 * template controls. The line reader takes its bytes from a callback, so Parse can feed it from
 * memory and ReadInformationFile from disk.
 */
#include "controlprogram/handlers/device/InfoHandler.h"

#include <algorithm>
#include <cstring>

#include <afxwin.h>
#include <shellapi.h>

#include "controlprogram/core/DriverInstance.h"
#include "controlprogram/core/UIDialog.h"
#include "controlprogram/core/ProgramServices.h"
#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/controls/SkinPanel.h"
#include "controlprogram/skin/Utility.h"

// RefreshInformation walks only the first four rows and sets the CPLVer text apart from its loop,
// so a new driver query has to go before that row and the loop's bound has to grow with it.
const InfoVersionEntry InfoVersionTable[kInfoVersionCount] = {
    {u"AudioCodec", u"GetAudioCodecName"},
    {u"DriverVer", u"GetDriverVer"},
    {u"FirmwareVer", u"GetFirmwareVer"},
    {u"DirectXVer", u"GetDirectXVer"},
    {u"CPLVer", u""},
};

// The order matters twice: kInfoLogoGroups refers to rows by index, and LayoutLogos places logos
// in table order. Inserting a row shifts the indices of those after it, so the groups have to be
// adjusted too.
LogoRecord LogoTable[kLogoCount] = {
    {u"LogoHearth", u"", 0, 0},
    {u"LogoHearthEM", u"EM", 0, 0},
    {u"LogoHearthEQ", u"EQ", 0, 0},
    {u"LogoHearthFBII", u"FlexBass", 0, 0},
    {u"LogoHearthSVN", u"SVN", 0, 0},
    {u"LogoHearthVSS", u"Virtual", 0, 0},
    {u"LogoChorale", u"Karaoke", 0, 0},
    {u"LogoPitchShifting", u"PitchShifter", 0, 0},
    {u"LogoVocalFading", u"VocalFading", 0, 0},
    {u"LogoSingingEcho", u"SingingEcho", 0, 1},
    {u"LogoSonic", u"", 0, 0},
    {u"LogoAudioBrilliant", u"AurelAudioBrilliant", 0, 0},
    {u"LogoDynamicBass", u"AurelDynamicBass", 0, 0},
    {u"LogoSmartVolume", u"AurelSmartVolume", 0, 0},
    {u"LogoVoiceClarity", u"AurelVoiceClarity", 0, 0},
    {u"LogoQuellar", u"", 0, 1},
    {u"LogoQuellarNR", u"NoiseReduction", 0, 1},
    {u"LogoQuellarAEC", u"AEC", 0, 1},
    {u"LogoQuellarBF", u"BeamForming", 0, 1},
    {u"LogoQuellarENC", u"ENC", 0, 1},
    {u"LogoSurround", u"", 0, 0},
    {u"LogoSurroundHeadphone", u"AurelSurroundHeadPhone", 0, 0},
    {u"LogoSurroundSpeaker", u"AurelSurroundSpeakers", 0, 0},
    {u"LogoSurroundMax", u"SurroundMax", 0, 0},
    {u"Logo3DEX", u"EX", 0, 0},
    {u"LogoPro", u"ASIO", 0, 0},
    {u"LogoMagicVoice", u"MagicVoice", 0, 1},
};

namespace info_handler_detail {

// A group logo stands for its members when all of them are shown.
struct InfoLogoGroup {
    int logo;
    int first;  // members first..last, all required and all cleared
    int last;
};
// In {6, 7, 9} row 6, LogoChorale, stands for LogoPitchShifting, LogoVocalFading and
// LogoSingingEcho. No row belongs to two groups, so the order of folding doesn't matter.
constexpr InfoLogoGroup kInfoLogoGroups[5] = {
    {0, 1, 5}, {6, 7, 9}, {10, 11, 14}, {15, 17, 19}, {20, 21, 23}};

constexpr const WCHAR* kInfoTemplates[3] = {u"item", u"itemVer", u"itemDate"};
constexpr int kInfoLogoColumns = 5;
constexpr int kInfoLogoRows = 3;

int InfoWidth(const RECT& r) {
    return r.right - r.left;
}
int InfoHeight(const RECT& r) {
    return r.bottom - r.top;
}

// The text between `open` (searched from `from`) and the next double quote; npos when either
// is missing. `end` is set to the closing quote.
bool InfoValue(const std::string& line, const char* open, size_t from, std::string* out,
               size_t* end) {
    const size_t at = line.find(open, from);
    if (at == std::string::npos)
        return false;
    const size_t start = at + std::strlen(open);
    const size_t close = line.find('"', start);
    if (close == std::string::npos)
        return false;
    *out = line.substr(start, close - start);
    *end = close;
    return true;
}

std::u16string InfoFromAnsi(const std::string& text) {
    if (text.empty())
        return {};
    WCHAR wide[information_file::kMaxLineLength + 1] = {};
    // With an explicit input length the conversion adds no terminator, so the string is built from
    // the returned count. A failed conversion gives an empty text, which keeps the list in threes.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide,
                                      int(information_file::kMaxLineLength));
    return n > 0 ? std::u16string(wide, size_t(n)) : std::u16string();
}

void ParseInfoLine(const std::string& line, std::vector<std::u16string>& modules) {
    // The opening mark searched for below is 14 characters long by itself, so a line of 13 or
    // fewer can't match.
    if (line.size() <= 13)
        return;
    std::string name, version, date;
    size_t end = 0;
    if (!InfoValue(line, "<Module Name=\"", 0, &name, &end))
        return;
    // Each search begins after the closing quote of the value before it, so the attributes have to
    // come in the order name, version, date. A line with its version ahead of the name is dropped.
    if (!InfoValue(line, "Version=\"", end + 1, &version, &end))
        return;
    if (!InfoValue(line, "ModifiedDate=\"", end + 1, &date, &end))
        return;
    // Only whole lines: the detail window reads the list in threes.
    modules.push_back(InfoFromAnsi(name));
    modules.push_back(InfoFromAnsi(version));
    modules.push_back(InfoFromAnsi(date));
}

// Lines as a 256-byte line reader gives them: up to and with the line feed, or the first 255
// characters of a longer line, after which reading stops.
template <class NextByte>
void ReadInfoLines(NextByte next, std::vector<std::u16string>& modules) {
    for (;;) {
        char buffer[information_file::kMaxLineLength + 1];
        size_t length = 0;
        bool ended = false;
        int c = 0;
        // The length is tested before next() is called, so a full buffer doesn't use up another
        // byte. next() gives 0 to 255 for a byte and -1 at the end; both callers read unsigned
        // bytes, so 0xFF isn't taken for the end.
        while (length < information_file::kMaxLineLength && (c = next()) >= 0) {
            buffer[length++] = char(c);
            if (c == '\n') {
                ended = true;
                break;
            }
        }
        if (length == 0)
            return;
        buffer[length] = 0;
        // A zero byte ends the line's text.
        ParseInfoLine(std::string(buffer, std::strlen(buffer)), modules);
        if (!ended)
            return;
    }
}

void SetInfoText(CBaseHandler& h, const WCHAR* name, const std::u16string& text) {
    if (CxSkinCtrl* c = h.FindControl(name))
        c->SetText(text.c_str());
}

}  // namespace info_handler_detail

using namespace info_handler_detail;

void information_file::Parse(const uint8_t* data, size_t size,
                             std::vector<std::u16string>& modules) {
    size_t at = 0;
    ReadInfoLines([&]() -> int { return at < size ? int(data[at++]) : -1; }, modules);
}

CInfoHandler::CInfoHandler(int main) : m_nMain(main) {
    m_strName = main ? u"InfoHandler" : u"InfoDetailHandler";
}

// LayoutLogos clears a mark only when it folds a group, not when support is absent, so this is
// what takes back the marks left by earlier layouts.
void CInfoHandler::ResetLogoTable() {
    for (LogoRecord& r : LogoTable)
        r.shown = 0;
}

void CInfoHandler::Refresh() {
    if (m_nMain)
        RefreshInformation();
    else
        RefreshDetailWindow();
}

void CInfoHandler::RefreshInformation() {
    IDriverInstance* link = GetDriverInstance();
    for (int i = 0; i < 4; ++i) {
        const InfoVersionEntry& row = InfoVersionTable[i];
        std::u16string text;
        // The DirectX text doesn't go through GetProperty: it comes from the concrete
        // CDriverInstance and stays empty when the link is of another class.
        if (std::u16string_view(row.query) == u"GetDirectXVer") {
            if (auto* driver = dynamic_cast<CDriverInstance*>(link))
                text = driver->GetDirectXVersionText();
        } else {
            WCHAR buffer[kVersionChars];
            buffer[0] = 0;
            void* out = buffer;
            // The size is given in bytes, 512 for 256 characters. On a nonzero result the text
            // stays empty, so the control is blanked and doesn't keep its old text.
            if (link->GetProperty(row.query, &out, 3, int(sizeof buffer), nullptr, 0, 0, 1, 0) ==
                0) {
                // The library may fill every byte: the text ends at the last character at most.
                buffer[kVersionChars - 1] = 0;
                text = buffer;
            }
        }
        SetInfoText(*this, row.control, text);
    }
    SetInfoText(*this, u"CPLVer", u"1.0.0.0");
    if (!link->HasAsio()) {
        if (CxSkinCtrl* legal = FindControl(u"BtnLegal"))
            legal->SetVisible(0, 0);
    }
    LayoutLogos();
    if (m_pPanel)
        m_pPanel->Invalidate(0);
}

void CInfoHandler::LayoutLogos() {
    IDriverInstance* link = GetDriverInstance();
    RECT canvas{}, logo{};
    if (CxSkinCtrl* c = FindControl(u"LogoCanvas"))
        c->GetRect(&canvas);
    if (CxSkinCtrl* c = FindControl(LogoTable[0].logo))
        c->GetRect(&logo);
    const int canvasWidth = InfoWidth(canvas), canvasHeight = InfoHeight(canvas);
    const int logoWidth = InfoWidth(logo), logoHeight = InfoHeight(logo);

    std::u16string prefix = link->GetSpeakerName();
    if (prefix.empty())
        prefix = link->GetDefaultRenderName();
    for (LogoRecord& record : LogoTable) {
        const std::u16string_view key(record.key);
        int supported;
        if (key == u"ASIO") {
            supported = link->HasAsio();
        } else {
            // A microphone logo is asked for under a fixed prefix, for example "MicInAEC"; the
            // others use the speaker's name or, when that is empty, the default render name.
            std::u16string panel = record.microphone ? u"MicIn" : prefix;
            panel += key;
            supported = link->IsSupported(panel);
        }
        if (supported)
            record.shown = 1;
    }
    for (const InfoLogoGroup& group : kInfoLogoGroups) {
        bool all = true;
        for (int i = group.first; i <= group.last; ++i)
            all = all && LogoTable[i].shown;
        // One unmarked member keeps the group unfolded. With rows 7, 8 and 9 all marked, row 6 is
        // marked in their place and three logos become one. Folding has to come before the count
        // below, which decides the number of rows.
        if (!all)
            continue;
        LogoTable[group.logo].shown = 1;
        for (int i = group.first; i <= group.last; ++i)
            LogoTable[i].shown = 0;
    }

    int shown = 0;
    for (const LogoRecord& record : LogoTable)
        shown += record.shown ? 1 : 0;
    if (shown == 0)
        return;
    // The first logo's size serves for all. On a canvas 400 wide, logos 60 wide have a pitch of
    // 62. Three logos take one row starting at (400 - 186) / 2 = 107. Seven take two rows, both
    // starting at (400 - 310) / 2 = 45, so an incomplete row stays aligned with the columns above
    // it.
    const int pitch = logoWidth + 2;
    const int rows = shown <= kInfoLogoColumns       ? 1
                     : shown <= 2 * kInfoLogoColumns ? 2
                                                     : kInfoLogoRows;
    const int left = rows == 1 ? (canvasWidth - shown * pitch) / 2
                               : (canvasWidth - kInfoLogoColumns * pitch) / 2;
    int placed = 0;
    for (const LogoRecord& record : LogoTable) {
        if (!record.shown)
            continue;
        if (placed >= kInfoLogoRows * kInfoLogoColumns)
            break;
        CxSkinCtrl* c = FindControl(record.logo);
        if (!c)
            continue;
        const int row = rows == 1 ? 0 : placed / kInfoLogoColumns;
        const int column = rows == 1 ? placed : placed % kInfoLogoColumns;
        // Rows are measured up from the canvas's lower edge: on a canvas 100 high, two rows of
        // logos 40 high start at 20 and 60.
        c->MoveTo(left + column * pitch, canvasHeight - (rows - row) * logoHeight);
        c->SetVisible(1, 0);
        ++placed;
    }
}

void CInfoHandler::ReadInformationFile() {
    IProgramServices* app = GetProgramServices();
    std::u16string path = app ? app->GetProgramFolder() : std::u16string();
    path += u"\\Information.info";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    BYTE chunk[4096];
    DWORD have = 0, at = 0;
    bool end = false;
    ReadInfoLines(
        [&]() -> int {
            if (at == have) {
                if (end)
                    return -1;
                have = 0;
                at = 0;
                // A failed read counts as the end of the file, so the lines read until then are
                // kept.
                if (!ReadFile(file, chunk, sizeof chunk, &have, nullptr) || have == 0) {
                    end = true;
                    return -1;
                }
            }
            return int(chunk[at++]);
        },
        m_modules);
    CloseHandle(file);
}

void CInfoHandler::RefreshDetailWindow() {
    ReadInformationFile();
    CxSkinCtrl* templates[3];
    bool all = true;
    for (int i = 0; i < 3; ++i) {
        templates[i] = FindControl(kInfoTemplates[i]);
        all = all && templates[i];
    }
    if (!all) {
        for (CxSkinCtrl* t : templates)
            if (t)
                t->SetVisible(0, 0);
        for (const WCHAR* arrow : {u"ArrowUp", u"ArrowDown"})
            if (CxSkinCtrl* c = FindControl(arrow))
                c->SetEnabled(0, 0);
    } else {
        const int rows = int(m_modules.size() / 3);
        int rowHeight = kMinRowHeight;
        for (CxSkinCtrl* t : templates) {
            RECT r;
            t->GetClientRect(&r);
            rowHeight = std::max(rowHeight, InfoHeight(r));
        }
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < 3; ++column) {
                const std::u16string& text = m_modules[size_t(row * 3 + column)];
                // The first row goes into the templates themselves, later ones into copies. With a
                // row height of 15 the copies for row 3 stand 3 * 16 = 48 below their templates;
                // the added 1 is the gap between rows.
                if (row == 0) {
                    templates[column]->SetText(text.c_str());
                    continue;
                }
                CxSkinCtrl* copy = templates[column]->Clone();
                if (!copy)
                    continue;
                RECT r;
                templates[column]->GetRect(&r);
                OffsetRect(&r, 0, row * (rowHeight + 1));
                copy->SetRect(r, 0);
                copy->SetText(text.c_str());
            }
        }
        if (auto* list = dynamic_cast<IxSkinPanel*>(FindControl(u"PanelDetailList"))) {
            // Ten rows of height 15 take 160, of which 80 are visible, so the range is 80. Range
            // and position are set before the arrows are updated, since IsControlEnabled judges
            // the arrows by both.
            list->SetScrollRange((rowHeight + 1) * rows - kDetailViewHeight, 1);
            list->SetScrollPos(m_nDetailScrollPos, 1, 1);
            UpdateControlState(u"ArrowUp", 0);
            UpdateControlState(u"ArrowDown", 0);
        }
    }
    if (m_pPanel)
        m_pPanel->Invalidate(0);
}

int CInfoHandler::IsControlEnabled(const WCHAR* name) {
    if (!name)
        return 1;
    const std::u16string_view n(name);
    if (n != u"ArrowUp" && n != u"ArrowDown")
        return 1;
    auto* list = dynamic_cast<IxSkinPanel*>(FindControl(u"PanelDetailList"));
    if (!list)
        return 1;
    // ArrowUp is off at position 0, ArrowDown once the position reaches the range.
    if (n == u"ArrowUp")
        return list->GetScrollPos(1) != 0 ? 1 : 0;
    return list->GetScrollPos(1) < list->GetScrollRange(1) ? 1 : 0;
}

void CInfoHandler::EndHostDialog(int code) {
    if (!m_pPanel)
        return;
    // FromHandlePermanent gives only an object MFC already holds for the window, where FromHandle
    // could make a temporary CWnd that would fail the cast to CDialog. A host that isn't an MFC
    // dialog is left alone.
    if (auto* dialog = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(m_pPanel->GetHostWnd())))
        dialog->EndDialog(code);
}

void CInfoHandler::CancelDialog() {
    EndHostDialog(2);
}

void CInfoHandler::CloseDialog() {
    EndHostDialog(1);
}

void CInfoHandler::RunDialog(const WCHAR* layout) {
    IProgramServices* app = GetProgramServices();
    const std::u16string skin = app ? app->GetSkinFolder() : std::u16string();
    HWND host = m_pPanel ? m_pPanel->GetHostWnd() : nullptr;
    CUIDialog dialog(CUIDialog::kPopupDialogTemplate, host ? CWnd::FromHandle(host) : nullptr);
    dialog.SetLayoutPath(FormatString(u"%s%s.qvl", skin.c_str(), layout));
    // Returns only after the opened dialog has closed, so the click that led here isn't finished
    // until then.
    dialog.DoModal();
}

void CInfoHandler::OpenDetailWindow() {
    RunDialog(u"DialogInfo_DetailWindow");
}

void CInfoHandler::OpenLegalDialog() {
    RunDialog(u"DialogInfo_Legal");
}

int CInfoHandler::OnButtonClicked(const WCHAR* name) {
    if (!name)
        return 1;
    const std::u16string_view n(name);
    if (n == u"BtnUrl") {
        if (CxSkinCtrl* url = FindControl(u"BtnUrl")) {
            const std::u16string address = url->GetTag();
            if (!address.empty())
                ShellExecuteW(nullptr, u"open", address.c_str(), nullptr, nullptr, SW_SHOW);
        }
    } else if (n == u"BtnExit" || n == u"DetailWindowExit") {
        CancelDialog();
    } else if (n == u"BtnClose" || n == u"DetailWindowClose") {
        CloseDialog();
    } else if (n == u"BtnDetail") {
        OpenDetailWindow();
    } else if (n == u"BtnLegal") {
        OpenLegalDialog();
    } else if (n == u"ArrowUp" || n == u"ArrowDown") {
        if (auto* list = dynamic_cast<IxSkinPanel*>(FindControl(u"PanelDetailList"))) {
            const bool up = n == u"ArrowUp";
            if (up)
                list->ScrollBackward(1);
            else
                list->ScrollForward(1);
            // Saved so that the next RefreshDetailWindow can put the list back here. Both arrows
            // are then updated, because one step can bring the clicked arrow to its end and free
            // the other.
            m_nDetailScrollPos = list->GetScrollPos(1);
            UpdateControlState(up ? u"ArrowUp" : u"ArrowDown", 1);
            UpdateControlState(up ? u"ArrowDown" : u"ArrowUp", 1);
        }
    }
    return 1;
}
