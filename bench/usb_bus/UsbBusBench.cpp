// One simulated minute of a high-speed bus: an 8-channel 96 kHz 24-bit OUT stream with its
// feedback endpoint and a stereo 48 kHz 16-bit IN stream, driven by raw URBs two deep on each
// pipe. The counter "sim_per_wall" is simulated time over wall time; the tools run the bus in
// real time, so it must stay far above 1.
#include <chrono>
#include <deque>
#include <memory>

#include <benchmark/benchmark.h>

#include "platform/usb/devices/UsbDescriptorBuilder.h"
#include "platform/usb/tests/UsbTestSupport.h"

namespace {

using namespace usbtest;

std::shared_ptr<HxUsb::CUsbDeviceModel> MakeBenchDevice() {
    HxUsb::CUsbDescriptorBuilder b;
    b.Interface(0, 0, 1, 1, 0);
    b.AcHeader(false).U8(2).U8(1).U8(2);
    b.Interface(1, 0, 1, 2, 0);
    b.Interface(1, 1, 1, 2, 0);
    b.CsInterface(0x01).U8(1).U8(1).U16(1);
    b.CsInterface(0x02).U8(1).U8(8).U8(3).U8(24).U8(1).U24(96000);
    b.Endpoint(0x01, 0x05, 8 * 3 * 13, 1, true);
    b.Endpoint(0x81, 0x11, 4, 4, true);
    b.Interface(2, 0, 1, 2, 0);
    b.Interface(2, 1, 1, 2, 0);
    b.CsInterface(0x01).U8(2).U8(1).U16(1);
    b.CsInterface(0x02).U8(1).U8(2).U8(2).U8(16).U8(1).U24(48000);
    b.Endpoint(0x82, 0x05, 2 * 2 * 7, 1, true);
    std::vector<uint8_t> device = {18,   1,    0,    2, 0, 0, 0, 64, 0x70,
                                   0x2F, 0xFF, 0x0F, 0, 1, 0, 0, 0,  1};
    auto m = std::make_shared<HxUsb::CUsbDeviceModel>(device, b.Finish(), true);
    HxUsb::SControl out;
    out.cur = 96000;
    out.width = 3;
    m->controls[{true, 0x01, 0x01, 0}] = out;
    HxUsb::SControl in = out;
    in.cur = 48000;
    m->controls[{true, 0x82, 0x01, 0}] = in;
    m->SetClockOffsetPpm(-25);
    return m;
}

// Keeps two transfers of 8 ms on a pipe, replacing each as it completes.
struct CStream {
    USBD_PIPE_HANDLE pipe;
    std::vector<ULONG> packets;
    bool in;
    std::deque<std::unique_ptr<CIsoTransfer>> inFlight;

    void Fill(PDEVICE_OBJECT pdo) {
        while (!inFlight.empty() && inFlight.front()->request.done) {
            inFlight.pop_front();
        }
        while (inFlight.size() < 2) {
            inFlight.push_back(std::make_unique<CIsoTransfer>(pipe, packets, in));
            inFlight.back()->Send(pdo);
        }
    }
};

void BM_UsbBusMinute(benchmark::State& state) {
    HxClockSetManual(true);
    HxUsbStartBus(0xFFFF0000u);
    auto model = MakeBenchDevice();
    const ULONG port = HxUsbPlug(model);
    PDEVICE_OBJECT pdo = HxUsbPdo(port);
    double simulated = 0;
    double wall = 0;
    {
        CConfigured c(pdo);
        std::vector<USBD_PIPE_INFORMATION> render, capture;
        SelectAlternate(pdo, c, 1, 1, 2, &render);
        SelectAlternate(pdo, c, 2, 1, 1, &capture);
        CStream streams[] = {
            {render[0].PipeHandle, std::vector<ULONG>(64, 12 * 8 * 3), false, {}},
            {render[1].PipeHandle, std::vector<ULONG>(8, 4), true, {}},
            {capture[0].PipeHandle, std::vector<ULONG>(64, 28), true, {}},
        };
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            for (int step = 0; step < 60000 / 8; ++step) {
                for (CStream& s : streams) {
                    s.Fill(pdo);
                }
                AdvanceMs(8);
            }
            wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            simulated += 60.0;
        }
        for (CStream& s : streams) {
            AdvanceMs(20);
            s.inFlight.clear();
        }
    }
    state.counters["sim_per_wall"] = wall > 0 ? simulated / wall : 0;
    HxUsbStopBus();
    HxMachineReset();
    HxClockSetManual(false);
}
BENCHMARK(BM_UsbBusMinute)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
