// The catalogue's headphone headsets streaming in the simulated computer: an 8-channel client
// through the headphone render pipe reaches the device's two channels as the plain fold while
// the room control is off, and as the room virtualiser's stereo, under full scale, once the
// room control is switched on through its vendor control, with the cross-fade between them
// (the virtual unit, off, leaves both as they are).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "driver/uac/tests/support/UacRig.h"
#include "driver/core/DeviceExtension.h"
#include "driver/core/DriverEntry.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/core/stream/CyclicControl.h"
#include "driver/core/stream/CyclicRenderPipe.h"
#include "driver/uac/UacFamilyWalks.h"
#include "driver/uac/processing/HeadphoneFeatureUnit.h"
#include "driver/uac/processing/HeadphoneProcessingControls.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/usb/include/hxusb.h"

namespace headphone_streaming_test {

constexpr UCHAR kRenderUnit = 2;
constexpr ULONG kRate = 48000;
constexpr int kChannels = 8;

// The client's feed: 16-bit frames of eight channels, handed out as the pipe asks.
struct SPlayer {
    std::mutex lock;
    std::vector<uint8_t> queue;
    size_t read = 0;
    StreamClientRecord* record = nullptr;

    static void Callback(PVOID context, PVOID argument, PVOID) {
        auto* self = static_cast<SPlayer*>(context);
        auto* n = static_cast<StreamNotification*>(argument);
        std::lock_guard hold(self->lock);
        if (n->Code == kStreamNotifyRenderRequest) {
            const size_t copy = std::min<size_t>(n->Data.Length, self->queue.size() - self->read);
            if (copy)
                memcpy(n->Data.Buffer, self->queue.data() + self->read, copy);
            self->read += copy;
        }
    }
};

// Channel c of frame i of the test signal, in full scale: a tone of its own per channel, small
// enough that the fold stays under full scale.
float Signal(int c, size_t i) {
    return 0.06f * std::sin(0.002f * float(c + 1) * float(i) + 0.3f * float(c));
}

// The plain fold of frame i on channel 0 or 1.
float Fold(int side, size_t i) {
    const float common = 0.707f * Signal(2, i) + Signal(3, i);
    return side == 0 ? Signal(0, i) + common + Signal(4, i) + Signal(6, i)
                     : Signal(1, i) + common + Signal(5, i) + Signal(7, i);
}

class HeadphoneStreaming : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(UacRig::Start({u"USB\\VID_2F70&PID_0501"}), STATUS_SUCCESS);
        InstallUac10Walks();
    }
    void TearDown() override { UacRig::Stop(); }
    CUsbAudioFunction* Family(ULONG port) { return UacRig::FamilyOnPort(port); }
    template <typename T>
    static T* Processing(CUsbAudioFunction* family) {
        PUACENTITY e = nullptr;
        if (!NT_SUCCESS(family->FindUnit(kRenderUnit, &e)))
            return nullptr;
        auto* unit = static_cast<CUacUnit*>(e);
        CKernelList::Node* position = unit->GetControls()->GetHeadPosition();
        PVOID data = nullptr;
        while (unit->GetControls()->GetNext(&position, &data)) {
            if (T* control = dynamic_cast<T*>(static_cast<IUacEntity*>(data)))
                return control;
        }
        return nullptr;
    }
    static IUacVendorControl* Vendor(IUacEntity* control) {
        IUacVendorControl* v = nullptr;
        if (!control || !NT_SUCCESS(control->QueryInterface(IID_IUacVendorControl,
                                                            reinterpret_cast<void**>(&v))))
            return nullptr;
        v->Release();
        return v;
    }
    static WAVEFORMATEXTENSIBLE Pcm8() {
        WAVEFORMATEXTENSIBLE f{};
        f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        f.Format.nChannels = kChannels;
        f.Format.nSamplesPerSec = kRate;
        f.Format.wBitsPerSample = 16;
        f.Format.nBlockAlign = 2 * kChannels;
        f.Format.nAvgBytesPerSec = kRate * f.Format.nBlockAlign;
        f.Format.cbSize = 22;
        f.Samples.wValidBitsPerSample = 16;
        f.dwChannelMask = 0x63F;
        f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        return f;
    }
    static NTSTATUS Run(IStreamClient* pipe, SPlayer& player) {
        WAVEFORMATEXTENSIBLE format = Pcm8();
        NTSTATUS s = pipe->RegisterClient(kStreamClientWave, &format, 5, 3, SPlayer::Callback,
                                          &player, &player.record);
        if (!NT_SUCCESS(s))
            return s;
        ULONG ms = 0, frame = 0;
        s = pipe->OpenClient(player.record->RegistrationHandle, &ms, &frame);
        return NT_SUCCESS(s)
                   ? pipe->StartClient(player.record->RegistrationHandle, frame + 2, &ms, nullptr)
                   : s;
    }
    // Pulled out while streaming: the clock stands while the removal runs, so the transfers come
    // back by the removal; then the client stops and leaves.
    static void Unplug(ULONG port, CCyclicControl* render, IStreamClient* pipe, SPlayer& player) {
        auto removal = std::async(std::launch::async, [&] { HxUsbUnplug(port); });
        for (int i = 0; i < 5000; ++i) {
            if (render->DeviceGone() && render->PendingTransfers() == 0 &&
                HxSystemThreadEnded(render->Thread()))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        PVOID handle = player.record->RegistrationHandle;
        EXPECT_EQ(pipe->StopClient(handle, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(pipe->CloseClient(handle), STATUS_SUCCESS);
        EXPECT_EQ(pipe->UnregisterClient(handle), STATUS_SUCCESS);
        removal.get();
    }
    static void AdvanceMs(ULONG ms) {
        for (ULONG i = 0; i < ms; ++i)
            HxClockAdvance(10000);
    }
};

// The family's render stream is offered to the host as eight speaker channels, every one of its
// formats visible (a stereo-only stream type would hide them all).
TEST_F(HeadphoneStreaming, TheRenderStreamOffersEveryEightChannelFormat) {
    for (const char* name : {"headphone-v1", "headphone-v2"}) {
        SCOPED_TRACE(name);
        const ULONG port = HxUsbPlug(HxUsb::MakeHeadset(name));
        CUsbAudioFunction* family = Family(port);
        ASSERT_NE(family, nullptr);
        IStreamEngine* render = nullptr;
        ASSERT_EQ(family->GetStream(0, &render), STATUS_SUCCESS);
        ASSERT_EQ(render->GetDirection(), 0u);
        EXPECT_EQ(render->GetStreamType(), 1u);  // "SPK"
        // 16 bits at two rates, 24 bits at the table's seven rates up to 48000 Hz.
        ASSERT_EQ(render->GetFormatCount(), 9u);
        for (ULONG i = 0; i < render->GetFormatCount(); ++i) {
            WAVEFORMATEXTENSIBLE format{};
            ASSERT_EQ(render->GetFormat(i, &format), STATUS_SUCCESS);
            EXPECT_EQ(format.Format.nChannels, 8u) << i;
            EXPECT_EQ(format.dwChannelMask, 0x63Fu) << i;
        }
        HxUsbUnplug(port);
    }
}

TEST_F(HeadphoneStreaming, EightChannelsReachTheDeviceAsTheFoldThenAsTheRoomWithAFade) {
    for (const char* name : {"headphone-v1", "headphone-v2"}) {
        SCOPED_TRACE(name);
        auto model = HxUsb::MakeHeadset(name);
        const ULONG port = HxUsbPlug(model);
        CUsbAudioFunction* family = Family(port);
        ASSERT_NE(family, nullptr);
        IStreamEngine* render = nullptr;
        ASSERT_EQ(family->GetStream(0, &render), STATUS_SUCCESS);
        ASSERT_EQ(render->GetDirection(), 0u);
        ASSERT_NE(dynamic_cast<CHeadphoneRenderPipe*>(render), nullptr);
        IStreamClient* pipe = nullptr;
        render->QueryInterface(IID_IStreamClient, reinterpret_cast<void**>(&pipe));
        ASSERT_NE(pipe, nullptr);
        pipe->Release();  // the stream list keeps the pipe
        IUacVendorControl* room = Vendor(Processing<CUacHeadphoneRoomUnit>(family));
        IUacVendorControl* virt = Vendor(Processing<CUacVirtualHeadphoneUnit>(family));
        ASSERT_TRUE(room && virt);
        // Both off, as the dev-specific node of the topology sets them.
        ASSERT_EQ(room->SetValue(0), STATUS_SUCCESS);
        ASSERT_EQ(virt->SetValue(0), STATUS_SUCCESS);
        ULONG values[2] = {1, 0};
        ASSERT_EQ(virt->SetValues(0, 2, values), STATUS_SUCCESS);

        SPlayer player;
        const size_t frames = kRate * 2;
        player.queue.resize(frames * kChannels * 2);
        for (size_t i = 0; i < frames; ++i)
            for (int c = 0; c < kChannels; ++c) {
                const int16_t v = int16_t(std::lround(32767.0f * Signal(c, i)));
                memcpy(&player.queue[(i * kChannels + c) * 2], &v, 2);
            }
        ASSERT_EQ(Run(pipe, player), STATUS_SUCCESS);
        AdvanceMs(200);
        const HxUsb::SOutRecord& sink = model->OutRecord(0x01);
        const size_t switched = sink.firstChannel.size();
        ASSERT_GT(switched, 4000u);
        ASSERT_EQ(room->SetValue(1), STATUS_SUCCESS);
        AdvanceMs(200);
        const size_t total = sink.firstChannel.size();
        ASSERT_EQ(sink.secondChannel.size(), total);
        ASSERT_GT(total, switched + 4000);
        EXPECT_EQ(sink.malformed, 0u);

        // Off: the plain fold of all eight channels, at its own level, 512 frames late (the
        // room unit's limiter and the pipe's).
        constexpr size_t kDelay = 512;
        for (int side : {0, 1}) {
            const auto& ch = side == 0 ? sink.firstChannel : sink.secondChannel;
            for (size_t i = 0; i < switched; ++i) {
                const double want = i < kDelay ? 0.0 : 32768.0 * Fold(side, i - kDelay);
                ASSERT_NEAR(double(ch[i]), want, 4.0) << side << " " << i;
            }
        }
        // On: at a block's start after the switch the fold fades out over 96 frames, then the
        // room's stereo fades in over the next 96 (it starts from silence), without a step.
        const auto& left = sink.firstChannel;
        auto fadeError = [&](size_t fade) {
            double worst = 0;
            for (size_t i = switched; i < fade + 96 && i < total; ++i) {
                const double plain = 32768.0 * Fold(0, i - kDelay);
                const double gain = i < fade ? 1.0 : 1.0 - double(i - fade) / 95.0;
                worst = std::max(worst, std::fabs(double(left[i]) - gain * plain));
            }
            return worst;
        };
        size_t fade = switched;
        while (fade + 4000 < total && fadeError(fade) > 6.0)
            ++fade;
        ASSERT_LT(fade + 4000, total) << "no fade of the fold after the switch";
        EXPECT_LT(std::abs(left[fade + 95]), 40) << fade;
        double difference = 0;
        int32_t peak = 0, step = 0;
        for (size_t i = fade + 192; i < total; ++i) {
            difference += std::fabs(left[i] - 32768.0 * Fold(0, i - kDelay));
            peak = std::max({peak, std::abs(left[i]), std::abs(sink.secondChannel[i])});
        }
        for (size_t i = kDelay + 1; i < total; ++i)
            step = std::max({step, std::abs(left[i] - left[i - 1]),
                             std::abs(sink.secondChannel[i] - sink.secondChannel[i - 1])});
        // The room's stereo is not the fold, is heard, and stays under full scale.
        EXPECT_GT(difference / double(total - fade - 192), 100.0);
        EXPECT_GT(peak, 1000);
        EXPECT_LT(peak, 32767);
        EXPECT_LT(step, 400);
        Unplug(port, static_cast<CCyclicControl*>(render), pipe, player);
    }
}

}  // namespace headphone_streaming_test
