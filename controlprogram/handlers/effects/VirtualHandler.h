// The virtual speaker room of the speaker, quarter speaker, headphone and S/PDIF outputs: the
// eight speakers' angles and distances on the room panel, automatic rotation, levels stepped
// by a decibel, a reset, and channel copy. The handler keeps no room state: angles, distances,
// switches and the remembered rotation mode live in the driver's properties, the shown
// positions and the mode in the panel.
//
// The panel's animation thread calls the rotation reports; their angle writes take the room
// lock (always before the driver link's), and what they tell the main handler is posted to the
// user-interface thread, which alone touches controls.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "controlprogram/core/PanelHandlerServices.h"
#include "controlprogram/handlers/effects/EffectFrame.h"

class CPanelVirtualSpeaker;

namespace virtual_room {

constexpr int kSpeakers = 8;
constexpr int kLevelMin = -13;
constexpr int kLevelMax = 4;
constexpr int kResetLevel = -4;
// The leading word of the level and distance queries' argument block.
constexpr int kShiftQueryTag = 28;

// Panel radians to property degrees: trunc(a * -57.3); ((180 - t) rem 360) - 180.
int AngleToDegrees(float angle);
float DegreesToAngle(int degrees);
float DistanceToPanel(int distance);
// r * 50 truncated, at least 19.
int DistanceFromPanel(float distance);
// The default angles in radians, in speaker order.
float DefaultAngle(int index);

extern const char16_t* const kAngleNames[kSpeakers];
extern const char16_t* const kDistanceNames[kSpeakers];
extern const char16_t* const kBarNames[kSpeakers];
extern const char16_t* const kLevelNames[kSpeakers];
// The room controls whose enabled state follows the effect.
extern const char16_t* const kRoomControls[44];

}  // namespace virtual_room

class IVirtualHandler {
public:
    virtual int SwitchEnable() = 0;
    virtual int SetRotateMode(int mode) = 0;
    virtual int ResetRoom() = 0;
    virtual int LevelUp() = 0;
    virtual int LevelDown() = 0;
    virtual int MoveSpeaker(int index, float angle, float distance, int repaint) = 0;
    virtual int SwitchChannelCopy() = 0;

protected:
    ~IVirtualHandler() = default;
};

class CVirtualHandler : public CEffectHandler,
                        public IVirtualHandler,
                        public IVirtualRoomHandler,
                        public IPostedHandlerWork {
public:
    ~CVirtualHandler() override;

    // IHandler.
    void Refresh() override;
    void OnLeave() override;
    int HasSpeakerRoom() override { return 1; }
    int IsChanged() override;
    int IsControlVisible(const WCHAR*) override { return 1; }
    int IsControlEnabled(const WCHAR* name) override;
    int OnButtonClicked(const WCHAR* name) override;
    // IPanelVirtualSpeakerListener.
    int OnSpeakerMoved(int index, float angle, float distance, int repaint) override;
    int OnSpeakersRotated(const float* positions, int repaint) override;
    void OnRotationFinished() override;

    // IVirtualHandler.
    int SwitchEnable() override;
    int SetRotateMode(int mode) override;
    int ResetRoom() override;
    int LevelUp() override;
    int LevelDown() override;
    int MoveSpeaker(int index, float angle, float distance, int repaint) override;
    int SwitchChannelCopy() override;

    // The main handler's request to end a rotation (update 1 remembers the manual mode).
    void UpdateRoomPanel(int shown, int update);
    // IPostedHandlerWork: the reports of the animation thread, on the user-interface thread.
    void RunPostedWork() override;

    int GetEnable();
    void SetEnable(int enable);
    static int GetVolumeLevel(int distance);
    static int GetDistanceByDB(int level);
    void UpdateRoom(int updatePanel);
    void UpdateRoomControls(int updateButton);
    void StepLevels(int step);
    void SelectModeButton(int repaint);
    // IVirtualRoomHandler. through 0: only the panel stops; 1: through SetRotateMode(0), which
    // remembers the manual mode.
    void StopRotation(int throughHandler) override;
    static void InitDefaultSettings(int kind);

    int GetOutputKind() const { return m_nOutputKind; }

protected:
    CVirtualHandler();

    CPanelVirtualSpeaker* RoomPanel();
    void ShowLevel(int index, int level, int repaint);

    int m_nOutputKind = 0;
    CRITICAL_SECTION m_csRoom;

private:
    std::mutex m_postedLock;
    std::vector<std::u16string> m_posted;
};

class CSpeakerVirtualHandler : public CVirtualHandler {
public:
    CSpeakerVirtualHandler();
};

class CSPDIFOutVirtualHandler : public CVirtualHandler {
public:
    CSPDIFOutVirtualHandler();
};

class CHeadPhoneVirtualHandler : public CVirtualHandler {
public:
    CHeadPhoneVirtualHandler();
};

class CSpeakerQuarterVirtualHandler : public CVirtualHandler {
public:
    CSpeakerQuarterVirtualHandler();
};
