// The Dolby virtualiser panels: the first generation (Dolby Headphone with three rooms or
// Virtual Speaker small or large, on a two-channel output), its virtual-speaker-output variant
// (a switch and three rooms), and the single switch of the second generation.
#pragma once

#include "controlprogram/handlers/effects/AurelSurroundHeadPhoneHandler.h"

class IDolbyHPVSHandler {
public:
    virtual int ToggleEnable() = 0;
    virtual int SetUseDH(int useDH) = 0;
    virtual int SetDHMode(int room) = 0;
    virtual int SetDVSMode(int size) = 0;

protected:
    ~IDolbyHPVSHandler() = default;
};

class CDolbyHPVSHandler : public CSurroundEffectHandler, public IDolbyHPVSHandler {
public:
    CDolbyHPVSHandler() { m_strName = u"DolbyHPVSHandler"; }
    ~CDolbyHPVSHandler() override;

    void Refresh() override;
    int IsChanged() override;
    int IsControlVisible(const WCHAR* name) override;
    int IsControlEnabled(const WCHAR* name) override;
    int OnButtonClicked(const WCHAR* name) override;

    int ToggleEnable() override;
    int SetUseDH(int useDH) override;
    int SetDHMode(int room) override;
    int SetDVSMode(int size) override;

    void UpdateControls();

    // Reads (read 1: 0 into `value` when the read fails) or writes (read 0) an integer flag
    // property of the current device; 1 on success, 0 on failure.
    static int AccessIntProperty(CDolbyHPVSHandler* handler, int* value, const WCHAR* name,
                                 int read);
    static int AccessEnable(CDolbyHPVSHandler* h, int* v, int read);
    static int AccessDHMode(CDolbyHPVSHandler* h, int* v, int read);
    static int AccessDVSMode(CDolbyHPVSHandler* h, int* v, int read);
    static int AccessUseDH(CDolbyHPVSHandler* h, int* v, int read);
    // The default playback device's channel count; 2 when it cannot be read.
    static int GetChannelCount();
    static int IsStereoOutput() { return GetChannelCount() == 2 ? 1 : 0; }

    static void InitDefaultSettings(int kind);

    int GetStereoFlag() const { return m_nStereo; }

protected:
    int m_nStereo = 0;
};

class CHeadPhoneDolbyHPVSHandler : public CDolbyHPVSHandler {
public:
    CHeadPhoneDolbyHPVSHandler() { m_strName = u"HeadPhoneDolbyHPVSHandler"; }
};

class CSpeakerDolbyHPVSHandler : public CDolbyHPVSHandler {
public:
    CSpeakerDolbyHPVSHandler() { m_strName = u"SpeakerDolbyHPVSHandler"; }
};

class CVirtualDolbyHPVSHandler : public CSurroundEffectHandler, public IDolbyHPVSHandler {
public:
    CVirtualDolbyHPVSHandler() { m_strName = u"VirtualDolbyHPVSHandler"; }
    ~CVirtualDolbyHPVSHandler() override;

    void Refresh() override;
    int OnButtonClicked(const WCHAR* name) override;

    int ToggleEnable() override { return ToggleVirtualSurround(); }
    int SetUseDH(int) override { return 1; }
    int SetDHMode(int room) override { return SetRoomSize(room); }
    int SetDVSMode(int) override { return 1; }
    int SetRoomSize(int room);
};

class CSpeakerVirtualDolbyHPVSHandler : public CVirtualDolbyHPVSHandler {
public:
    CSpeakerVirtualDolbyHPVSHandler() { m_strName = u"SpeakerVirtualDolbyHPVSHandler"; }
};

class IDolbyHPV2Handler {
public:
    virtual int ToggleEnable() = 0;

protected:
    ~IDolbyHPV2Handler() = default;
};

// The second generation's switch ("Enable_DHV2_LFX", 1 on, anything else off), with its title
// and badge greyed while off.
class CDolbyHPV2Handler : public CSurroundEffectHandler, public IDolbyHPV2Handler {
public:
    CDolbyHPV2Handler() = default;
    ~CDolbyHPV2Handler() override;

    void Refresh() override;
    int IsChanged() override;
    int OnButtonClicked(const WCHAR* name) override;
    int ToggleEnable() override;
};

class CHeadPhoneDolbyHPV2Handler : public CDolbyHPV2Handler {
public:
    CHeadPhoneDolbyHPV2Handler() { m_strName = u"HeadPhoneDolbyHPV2Handler"; }
};

class CSpeakerDolbyHPV2Handler : public CDolbyHPV2Handler {
public:
    CSpeakerDolbyHPV2Handler() { m_strName = u"SpeakerDolbyHPV2Handler"; }
};

// The same switch on the virtual speaker output ("EnableVirtualSurroundEffect"); never changed.
class CVirtualDolbyHPV2Handler : public CSurroundEffectHandler, public IDolbyHPV2Handler {
public:
    CVirtualDolbyHPV2Handler() = default;
    ~CVirtualDolbyHPV2Handler() override;

    void Refresh() override;
    int OnButtonClicked(const WCHAR* name) override;
    int ToggleEnable() override { return ToggleVirtualSurround(); }
};

class CSpeakerVirtualDolbyHPV2Handler : public CVirtualDolbyHPV2Handler {
public:
    CSpeakerVirtualDolbyHPV2Handler() { m_strName = u"SpeakerVirtualDolbyHPV2Handler"; }
};
