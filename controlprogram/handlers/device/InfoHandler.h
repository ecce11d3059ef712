// The information dialog and its detail window: the codec and version texts, a logo for each
// effect technology the device supports laid out in up to three rows, the link, legal and detail
// buttons; the detail window lists the modules of "Information.info" beside the program in
// rows copied from its three templates, with arrows that scroll the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

#include "controlprogram/core/BaseHandler.h"

class IInfoHandler {
public:
    virtual void OpenDetailWindow() = 0;
    // End the hosting dialog with 2 and 1.
    virtual void CancelDialog() = 0;
    virtual void CloseDialog() = 0;

protected:
    ~IInfoHandler() = default;
};

// A version text of the dialog and the driver query that fills it (empty: a fixed text).
struct InfoVersionEntry {
    const WCHAR* control;
    const WCHAR* query;
};
constexpr int kInfoVersionCount = 5;
extern const InfoVersionEntry InfoVersionTable[kInfoVersionCount];

// A logo: its control, the feature key its panel name is made of, whether it is shown, and
// whether its panel name begins with "MicIn" in place of the output's kind name.
struct LogoRecord {
    const WCHAR* logo;
    const WCHAR* key;
    int shown;
    int microphone;
};
constexpr int kLogoCount = 27;
// One table for the whole run: a logo shown once stays shown.
extern LogoRecord LogoTable[kLogoCount];

namespace information_file {

// A line is read into 256 bytes, so at most this many characters of it count.
constexpr size_t kMaxLineLength = 255;

// The module lines of the file's bytes: name, version and date appended for each complete
// line; a line without all three adds nothing.
void Parse(const uint8_t* data, size_t size, std::vector<std::u16string>& modules);

}  // namespace information_file

class CInfoHandler : public CBaseHandler, public IInfoHandler {
public:
    // The visible height the detail list shows without scrolling.
    static constexpr int kDetailViewHeight = 80;
    static constexpr int kMinRowHeight = 15;
    static constexpr int kVersionChars = 256;  // the 512-byte query buffer

    explicit CInfoHandler(int main);
    ~CInfoHandler() override = default;

    // IHandler.
    void Refresh() override;
    int IsControlEnabled(const WCHAR* name) override;
    virtual void OpenLegalDialog();

    // IInfoHandler.
    void OpenDetailWindow() override;
    void CancelDialog() override;
    void CloseDialog() override;

    int OnButtonClicked(const WCHAR* name) override;

    void LayoutLogos();
    void ReadInformationFile();

    const std::vector<std::u16string>& GetModules() const { return m_modules; }
    int GetDetailScrollPos() const { return m_nDetailScrollPos; }
    int IsMain() const { return m_nMain; }

    // Every logo back to not shown (the program's start).
    static void ResetLogoTable();

private:
    void RefreshInformation();
    void RefreshDetailWindow();
    void RunDialog(const WCHAR* layout);
    void EndHostDialog(int code);

    int m_nDetailScrollPos = 0;
    int m_nMain;
    std::vector<std::u16string> m_modules;
};
