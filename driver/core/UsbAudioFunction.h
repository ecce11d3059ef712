// The device-family objects: one USB audio function, aggregated on the USB device object. The
// family owns the units built from the AudioControl descriptors, drives the two configuration
// walks, sets the feature words user mode reads per stream, and follows selector and power
// changes. The variants differ in their words, walks, record rule and threads.
#pragma once

#include <usbdlib.h>
#include <wdm.h>

#include "driver/core/AudioHal.h"
#include "driver/core/config/DeviceConfiguration.h"
#include "driver/core/config/DeviceIdentity.h"
#include "driver/core/config/FeatureRecord.h"
#include "driver/core/kernel/UsbRequest.h"

// The family's parsers and hooks (the IID is declared with IUsbRequest).
struct IUsbAudioFamily : public IUnknown {
    virtual NTSTATUS OnSelectorChange(ULONG UnitId) = 0;
    // The function's callback object, without a reference.
    virtual NTSTATUS GetCallbackObject(PCALLBACK_OBJECT* CallbackObject) = 0;
    // The AudioControl walk over the interface and the RemainingLength bytes from it to the end
    // of the configuration descriptor.
    virtual NTSTATUS ParseControlInterface(PUSB_INTERFACE_DESCRIPTOR Interface,
                                           ULONG RemainingLength) = 0;
    // The AudioStreaming walk from the first streaming interface.
    virtual NTSTATUS ParseStreamingInterface(PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                             PUSB_INTERFACE_DESCRIPTOR Interface,
                                             ULONG RemainingLength) = 0;
    // Called when the device enters D0.
    virtual NTSTATUS PowerUp() = 0;
};
typedef IUsbAudioFamily* PUSBAUDIOFAMILY;

// Creates a family object on OuterUnknown and returns its non-delegating unknown, referenced.
typedef NTSTATUS (*PFNCREATEAUDIOFUNCTION)(PUNKNOWN* Unknown, PUNKNOWN OuterUnknown,
                                           USHORT VendorId, USHORT ProductId);

class CUsbAudioFunction;
// What the unit-change path asks of a unit of the list (the units are the audio-class model's,
// which sits above this library and installs these).
struct SUnitChangeHooks {
    // The unit's own change handling with the control selector and channel of the report.
    NTSTATUS (*OnUnitChange)(PUACENTITY Unit, ULONG Selector, ULONG Channel, PULONG ControlId);
    // The unit's controls in list order; null past the end.
    PUACENTITY (*ControlAt)(PUACENTITY Unit, ULONG Index);
};

// The headset switch's receiver: 0 pass, 1 quarter gain, 2 silence.
DEFINE_GUIDSTRUCT_HX(IID_IGpioSwitchStateReceiver, "5B1E7C2A-3F64-4D0E-9A57-2C8E61B4D9F3");
struct IGpioSwitchStateReceiver : public IUnknown {
    virtual void SetSwitchState(ULONG State) = 0;
};
// A unit whose mute the headset switch can force on.
DEFINE_GUIDSTRUCT_HX(IID_IUacForcedMute, "A7C3D95E-61B2-4F8A-8E14-7D09C2B6E5A1");
struct IUacForcedMute : public IUnknown {
    virtual NTSTATUS ForceMute(UCHAR Forced) = 0;
};

// A family thread at the priority: created, its object referenced and the handle closed.
NTSTATUS CreateFamilyThread(PKSTART_ROUTINE Routine, PVOID Context, KPRIORITY Priority,
                            PKTHREAD* Thread);
void ReleaseFamilyThread(PKTHREAD* Thread);

// The descriptor walks of a family, supplied by the audio-class model that builds the units and
// pipes (it sits above this library).
typedef NTSTATUS (*PFNCONTROLWALK)(CUsbAudioFunction* Function, PUSB_INTERFACE_DESCRIPTOR Interface,
                                   ULONG RemainingLength);
typedef NTSTATUS (*PFNSTREAMINGWALK)(CUsbAudioFunction* Function,
                                     PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                     PUSB_INTERFACE_DESCRIPTOR Interface, ULONG RemainingLength);

// The start's decision on a configuration, supplied with the walks: STATUS_SUCCESS to walk on, or
// the status of the refusal whose line it has printed. ModelText says whether the product string
// was read (the generic family's first rule).
typedef NTSTATUS (*PFNSTARTDECISION)(CUsbAudioFunction* Function,
                                     PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                     BOOLEAN ModelText);

class CUsbAudioFunction : public IUsbAudioFamily, public CAudioHal {
public:
    static constexpr ULONG kTag = HX_TAG("UAC1");
    static constexpr ULONG kNameTag = HX_TAG("Temp");
    static constexpr UCHAR kNoPipe = 255;
    static constexpr ULONG kLongestMiniportDelayMs = 5000;

    static NTSTATUS Create(PUNKNOWN* Unknown, PUNKNOWN OuterUnknown, USHORT VendorId,
                           USHORT ProductId);

    CUsbAudioFunction(PUNKNOWN OuterUnknown, USHORT VendorId, USHORT ProductId);
    ~CUsbAudioFunction() override;

    // IUnknown of every interface: to the outer unknown.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
        return GetOuterUnknown()->QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return GetOuterUnknown()->AddRef(); }
    ULONG Release() override { return GetOuterUnknown()->Release(); }
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;

    // IUsbAudioFamily
    NTSTATUS OnSelectorChange(ULONG UnitId) override;
    NTSTATUS GetCallbackObject(PCALLBACK_OBJECT* CallbackObject) override;
    // The walks installed for the family with SetWalks; without one a walk builds nothing.
    NTSTATUS ParseControlInterface(PUSB_INTERFACE_DESCRIPTOR Interface,
                                   ULONG RemainingLength) override;
    NTSTATUS ParseStreamingInterface(PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                     PUSB_INTERFACE_DESCRIPTOR Interface,
                                     ULONG RemainingLength) override;
    NTSTATUS PowerUp() override { return STATUS_SUCCESS; }

    // Installs the walks of a family (null: none); set before any device starts.
    static void SetWalks(EDeviceFamily Family, PFNCONTROLWALK Control, PFNSTREAMINGWALK Streaming);
    virtual EDeviceFamily GetFamily() const { return FamilyGeneric; }
    // Installs the start's decision (null: the walks alone decide); set before any device starts.
    static void SetStartDecision(PFNSTARTDECISION Decision);
    // The interface a walk is in: a start that stops without a line of its own names it.
    void NoteWalkPlace(ULONG InterfaceNumber) { m_WalkPlace = InterfaceNumber; }

    // IUsbAudioAdapter: the stream record (GetStreamFeatureRecord), Init, Start, Stop, the
    // device start (Setup) and the record rule (FillStreamInformation: Index is the direction,
    // Unused1 the stream type as a ULONG_PTR).
    NTSTATUS GetStreamInformation(ULONG Index, PVOID Record32) override {
        return GetStreamFeatureRecord(Index, Record32);
    }
    NTSTATUS Init(PRESOURCELIST ResourceList, PDEVICE_OBJECT DeviceObject,
                  PDEVICE_OBJECT LowerDeviceObject, PDEVICE_OBJECT Pdo) override;
    NTSTATUS Start() override;
    NTSTATUS Stop() override;
    NTSTATUS Wake() override { return STATUS_SUCCESS; }
    NTSTATUS DeviceStart() override { return Setup(); }
    NTSTATUS FillStreamInformation(ULONG Index, PVOID Unused1, PVOID, PVOID Record32) override {
        return FillFeatureRecord(Index, ULONG(ULONG_PTR(Unused1)), Record32);
    }

    // IAdapterPowerManagement
    void PowerChangeState(POWER_STATE NewState) override;

    NTSTATUS GetStreamFeatureRecord(ULONG StreamIndex, PVOID Record32);
    virtual NTSTATUS FillFeatureRecord(ULONG Direction, ULONG Type, PVOID Record32);
    // The variant's words, then the two walks (and PowerUp where the variant has one).
    virtual NTSTATUS Setup();

    // The unit list: newest first, one reference each.
    NTSTATUS AddUnit(PUACENTITY Unit);
    // The last unit of the list with the id, without a reference.
    NTSTATUS FindUnit(ULONG UnitId, PUACENTITY* Unit);
    CKernelList* GetUnitList() const { return m_pUnits; }
    ULONG GetUnitCount() const { return m_pUnits ? ULONG(m_pUnits->GetCount()) : 0; }

    // A status report or selector change of the unit: a terminal makes every stream engine
    // register again; any other unit refreshes its controls and tells user mode of each.
    virtual NTSTATUS HandleUnitChange(ULONG UnitId);
    static void SetUnitChangeHooks(const SUnitChangeHooks& Hooks);
    // {1, 1, control id, 0} on the function's callback object.
    void NotifyUnitChange(ULONG ControlId);
    // The GPIO family's register write (index 0 to 5; the value under the mask, 0xFFFF for all
    // bits) through the HID output report; STATUS_NOT_SUPPORTED in the other families.
    virtual NTSTATUS WriteGpioReport(ULONG Index, USHORT Value, USHORT Mask) {
        UNREFERENCED_PARAMETER(Index);
        UNREFERENCED_PARAMETER(Value);
        UNREFERENCED_PARAMETER(Mask);
        return STATUS_NOT_SUPPORTED;
    }
    PKTHREAD GetWorkerThread() const { return m_pWorkerThread; }

    UCHAR GetControlInterfaceNumber() const { return m_ControlInterfaceNumber; }
    USHORT GetVendorId() const { return m_VendorId; }
    USHORT GetProductId() const { return m_ProductId; }
    EDeviceQuirk GetQuirk() const { return FindDeviceQuirk(m_VendorId, m_ProductId); }
    const SFamilyWords& GetWords() const { return m_Words; }

    using CAudioHal::GetCallbackObject;

protected:
    // The URB path of the outer object, referenced; null when it has none.
    IUsbRequest* QueryUsbRequest();
    // The start's decision, then the two configuration walks.
    NTSTATUS RunConfigurationWalks();
    NTSTATUS DecideStart(BOOLEAN ModelText);
    // The line of a start that stopped with Status when no refusal was printed since Before
    // (Uac::RefusalsReported): at the string descriptor 0x50 or at the walk's interface.
    void ReportStop(NTSTATUS Status, unsigned long Before, bool AtModelText);
    // Stores the words in the stream information record as well.
    void SetWords(const SFamilyWords& Words);
    // Re-registers a renamed stream's subdevice after a selector change.
    virtual NTSTATUS RegisterRenamedStream(IStreamEngine* Engine, ULONG UnitId);
    NTSTATUS RenameStream(IStreamEngine* Engine);
    // Whether the variant answers IUsbAudioFamily and calls PowerUp after its walks and at D0.
    virtual bool AnswersFamilyInterface() const { return true; }
    virtual bool PowersUpAfterWalks() const { return false; }
    virtual bool PowersUpAtD0() const { return true; }
    virtual ULONG UnitListTag() const { return kTag; }
    virtual EFeatureRecordRule RecordRule() const { return FeatureRuleGeneric; }
    PUNKNOWN AdapterPart() { return static_cast<IUsbAudioAdapter*>(this); }
    PUACENTITY UnitAt(ULONG Index);
    // Registers every stream engine's subdevice again (a terminal's change), under the lock that
    // keeps the worker thread and the other paths from registering one engine twice at once.
    NTSTATUS RegisterStreamsAgain(bool StopAtFailure);
    NTSTATUS SelectControlInterface();
    void FreeInterfaceInformation();
    static const SUnitChangeHooks& UnitChangeHooks();
    static void StatusThread(PVOID Context);
    void RunStatusThread();

    UCHAR m_ControlInterfaceNumber = 0;
    ULONG m_WalkPlace = 0;
    PUSBD_INTERFACE_INFORMATION m_pInterfaceInformation = nullptr;
    UCHAR m_StatusPipeIndex = kNoPipe;
    UCHAR m_SecondPipeIndex = kNoPipe;
    PKTHREAD m_pWorkerThread = nullptr;
    KEVENT m_StopEvent;
    KEVENT m_ExitEvent;
    // Set once the generic worker thread has read every unit back (or has ended), so that
    // Start returns with the controls settled before any request of the user reaches them.
    KEVENT m_ReadyEvent;
    USHORT m_VendorId;
    USHORT m_ProductId;
    CKernelList* m_pUnits = nullptr;
    SFamilyWords m_Words = {};
    bool m_bStopOnDestroy = true;  // the generic Stop runs at destruction
    KMUTEX m_RegisterLock;
};

class CUsbAudio20Function : public CUsbAudioFunction {
public:
    static constexpr ULONG kTag = HX_TAG("UAC2");
    static NTSTATUS Create(PUNKNOWN* Unknown, PUNKNOWN OuterUnknown, USHORT VendorId,
                           USHORT ProductId);
    CUsbAudio20Function(PUNKNOWN OuterUnknown, USHORT VendorId, USHORT ProductId);
    ~CUsbAudio20Function() override;

    // The message thread when the AudioControl interface has a status endpoint; no fan-out.
    NTSTATUS Start() override;
    NTSTATUS Stop() override;
    NTSTATUS Setup() override { return RunConfigurationWalks(); }

    EDeviceFamily GetFamily() const override { return FamilyAudioClass20; }
    // One 6-byte interrupt message: a CUR change of a unit of this interface refreshes the
    // unit and tells user mode; a terminal's connector change re-registers every stream.
    // STATUS_UNSUCCESSFUL for a message the filter drops.
    NTSTATUS HandleInterruptMessage(const UCHAR* Message, ULONG Length);

protected:
    NTSTATUS RegisterRenamedStream(IStreamEngine* Engine, ULONG UnitId) override;
    bool PowersUpAtD0() const override { return false; }
    ULONG UnitListTag() const override { return kTag; }
    EFeatureRecordRule RecordRule() const override { return FeatureRuleAudioClass20; }
    static void MessageThread(PVOID Context);
    void RunMessageThread();
};

class CVendorUnitFunction1 : public CUsbAudioFunction {
public:
    static constexpr ULONG kTag = HX_TAG("UFV1");
    static NTSTATUS Create(PUNKNOWN* Unknown, PUNKNOWN OuterUnknown, USHORT VendorId,
                           USHORT ProductId);
    using CUsbAudioFunction::CUsbAudioFunction;
    NTSTATUS Setup() override;

    EDeviceFamily GetFamily() const override { return FamilyVendor1; }

protected:
    bool AnswersFamilyInterface() const override { return false; }
    bool PowersUpAfterWalks() const override { return true; }
};

class CVendorUnitFunction2 : public CUsbAudioFunction {
public:
    static constexpr ULONG kTag = HX_TAG("UFV2");
    static NTSTATUS Create(PUNKNOWN* Unknown, PUNKNOWN OuterUnknown, USHORT VendorId,
                           USHORT ProductId);
    using CUsbAudioFunction::CUsbAudioFunction;
    NTSTATUS Setup() override;

    EDeviceFamily GetFamily() const override { return FamilyVendor2; }

protected:
    bool AnswersFamilyInterface() const override { return false; }
    bool PowersUpAfterWalks() const override { return true; }
};

// Model group 4: the hardware version comes from the device release (bcdDevice).
class CHeadphoneAudioFunction : public CUsbAudioFunction {
public:
    static constexpr ULONG kTag = HX_TAG("UFHP");
    static NTSTATUS Create(PUNKNOWN* Unknown, PUNKNOWN OuterUnknown, USHORT VendorId,
                           USHORT ProductId);
    using CUsbAudioFunction::CUsbAudioFunction;
    NTSTATUS Setup() override;

    EDeviceFamily GetFamily() const override { return FamilyHeadphone; }

protected:
    bool AnswersFamilyInterface() const override { return false; }
    bool PowersUpAfterWalks() const override { return true; }
};

// The GPIO family: its switches, register cache and descriptor rewrite, its poll thread and its
// unit-change handling on a selector change.
class CGpioAudioFunction : public CUsbAudioFunction {
public:
    static constexpr ULONG kTag = HX_TAG("UFGP");
    static constexpr ULONG kGpioRegisterCount = 6;
    static constexpr UCHAR kGpioRestore = 0x2;
    static constexpr UCHAR kGpioPending = 0x1;
    static NTSTATUS Create(PUNKNOWN* Unknown, PUNKNOWN OuterUnknown, USHORT VendorId,
                           USHORT ProductId);
    CGpioAudioFunction(PUNKNOWN OuterUnknown, USHORT VendorId, USHORT ProductId);
    ~CGpioAudioFunction() override;

    // The poll thread, when the switch poll is enabled; neither runs the fan-out.
    NTSTATUS Start() override;
    NTSTATUS Stop() override;
    // Register cache, chip registers, switches, quirks, the rewrite, then the walks and PowerUp.
    NTSTATUS Setup() override;
    // The reset pulse on register 5, then registers 0 to 4 restored.
    NTSTATUS PowerUp() override;
    // The merge with the cached value and the write run under the family's GPIO mutex, so that
    // writers of the same register from several paths lose no bit.
    NTSTATUS WriteGpioReport(ULONG Index, USHORT Value, USHORT Mask) override;

    struct SGpioRegister {
        USHORT Value;
        UCHAR Flags;
        UCHAR Spare;
    };

    EDeviceFamily GetFamily() const override { return FamilyGpio; }

    // A feature switch (EGpioSwitch) as Setup left it.
    UCHAR GetSwitch(ULONG Switch) const { return Switch < 14 ? m_FeatureSwitches[Switch] : 0; }
    SGpioRegister GetGpioRegister(ULONG Index) const {
        return Index < kGpioRegisterCount ? m_GpioRegisters[Index] : SGpioRegister{};
    }
    bool IsReducedChip() const { return m_bReducedChip; }
    bool IsSwitchPollEnabled() const { return m_SwitchPollEnabled != 0; }
    void EnableSwitchPoll(bool Enable) { m_SwitchPollEnabled = Enable ? 1 : 0; }
    // The counted receiver of the switch state (the streaming walk's sink); null drops it.
    void SetSwitchStateReceiver(IGpioSwitchStateReceiver* Receiver);
    // The family's mutex over GPIO writes and the forced-mute updates of its units.
    void LockGpio();
    void UnlockGpio();

protected:
    NTSTATUS RegisterRenamedStream(IStreamEngine* Engine, ULONG UnitId) override;
    bool PowersUpAfterWalks() const override { return true; }
    NTSTATUS ReadChipRegister(IUsbRequest* Request, USHORT Index, PUCHAR Value);
    NTSTATUS ReadSwitchReport(IUsbRequest* Request, PURB Urb, PUCHAR Report);
    void ForceUnit11(UCHAR Forced);
    IGpioSwitchStateReceiver* ReferenceReceiver();
    static void PollThread(PVOID Context);
    void RunPollThread();

    SGpioRegister m_GpioRegisters[6] = {};
    UCHAR m_SwitchPollEnabled = 0;
    UCHAR m_PollThreadRunning = 0;
    KTIMER m_SyncTimer;
    UCHAR m_FeatureSwitches[14] = {};
    IGpioSwitchStateReceiver* m_pSwitchStateSink = nullptr;
    KMUTEX m_GpioLock;
    bool m_bReducedChip = false;
};

// The factory of a family (FamilyNone has none).
PFNCREATEAUDIOFUNCTION AudioFunctionFactory(EDeviceFamily Family);
