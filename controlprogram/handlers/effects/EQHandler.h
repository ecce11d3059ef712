// The ten-band graphic equaliser of the speaker, speaker-quarter, headphone and S/PDIF outputs:
// on/off, the band sliders, twelve built-in curves and the user's own named curves, kept per
// output in a profile file.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "controlprogram/handlers/effects/EQTables.h"
#include "controlprogram/handlers/effects/EffectFrame.h"

using EQBands = std::array<float, eq_tables::kBandCount>;
// Profile name to curve, in the ordinal order of the names' UTF-16 code units.
using EQProfileMap = std::map<std::u16string, EQBands>;

namespace eq_profile {

constexpr size_t kMaxNameLength = 255;

// The records of a profile file into `profiles` (a name already present keeps its first
// curve). Reading stops at a zero length, at a length beyond kMaxNameLength and at a record
// that runs past the end (the records before it are kept); a record with a band that is no
// finite number, or whose name is empty (a NUL first), is skipped. Answers the number of records
// taken.
int ParseRecords(const unsigned char* data, size_t size, EQProfileMap& profiles);
// The file's bytes for the profiles in map order.
std::vector<unsigned char> Serialize(const EQProfileMap& profiles);

}  // namespace eq_profile

class IEQHandler {
public:
    virtual int SwitchEnable() = 0;
    virtual int SetBand(int band, float value) = 0;
    virtual int ApplyPreset(int preset) = 0;
    virtual int LoadUserProfile(int index) = 0;
    virtual int DeleteUserProfile(int index) = 0;
    virtual int SaveUserProfile() = 0;

protected:
    ~IEQHandler() = default;
};

class CEQHandler : public CEffectHandler, public IEQHandler {
public:
    CEQHandler();
    ~CEQHandler() override;

    // IHandler.
    void Refresh() override;
    int IsChanged() override;
    // Listeners.
    int OnButtonClicked(const WCHAR* name) override;
    void OnSelectionChanged(const WCHAR* name, int index) override;
    int OnSliderChanged(const WCHAR* name, float value, int done) override;

    // IEQHandler.
    int SwitchEnable() override;
    int SetBand(int band, float value) override;
    int ApplyPreset(int preset) override;
    int LoadUserProfile(int index) override;
    int DeleteUserProfile(int index) override;
    int SaveUserProfile() override;

    void ReadDeviceState();
    void UpdateControls(int sliders, int presets, int profile);
    static int MatchPreset(const float* values);

    // The output's profile file: path, profiles and the remembered list index.
    void LoadProfileFile();
    // Writes the whole file anew beside the old one and puts it in place only when every byte
    // was written; false (the old file kept) otherwise.
    bool SaveProfileFile();

    // Static: the defaults of a device of that kind whose equaliser has none.
    static void InitDefaultSettings(int kind);

    int GetEnable() const { return m_nEnable; }
    const EQBands& GetBands() const { return m_bands; }
    int GetCurrentPreset() const { return m_nCurrentPreset; }
    int GetSelectedProfile() const { return m_nSelectedProfile; }
    const std::u16string& GetProfilePath() const { return m_strProfilePath; }
    const EQProfileMap& GetProfiles() const { return m_profiles; }

protected:
    int m_nEnable = 0;
    EQBands m_bands{};
    int m_nCurrentPreset = 0;
    int m_nSelectedProfile = 0;
    std::u16string m_strProfilePath;
    EQProfileMap m_profiles;

private:
    bool IsQuarter() const;
    // "ml_SpeakerEQ_", "ml_HeadPhoneEQ_" or "ml_SPDIFOutEQ_".
    std::u16string MessagePrefix() const;
    void ShowBox(const std::u16string& titleKey, const std::u16string& textKey, UINT type,
                 int* answer = nullptr);
    void StoreSelectedIndex();
};

class CSpeakerEQHandler : public CEQHandler {
public:
    CSpeakerEQHandler();
};

class CSpeakerQuarterEQHandler : public CEQHandler {
public:
    CSpeakerQuarterEQHandler();
};

class CHeadPhoneEQHandler : public CEQHandler {
public:
    CHeadPhoneEQHandler();
};

class CSPDIFOutEQHandler : public CEQHandler {
public:
    CSPDIFOutEQHandler();
};
