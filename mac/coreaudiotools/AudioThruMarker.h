// The marker that tells the plug-in an IOProc belongs to the control application's audio
// pass-through. The pass-through object is the client data of its IOProcs; the plug-in reads the
// 32-bit field at kAudioThruMagicOffset of that client data and compares it with
// kAudioThruMagic. Both sides take the value and the place from here: the pass-through object
// lays out its fields after its NSObject header exactly as SAudioThruFields does, and checks it
// with AudioThruMarkerPlaceMatches.
#pragma once

#include <CoreAudio/CoreAudio.h>
#include <Foundation/NSObject.h>

#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

class CAudioBuffer;

inline constexpr int32_t kAudioThruMagic = 0x48585448;  // "HXTH"

// The pass-through object's fields, in declared order.
struct SAudioThruFields {
    uint32_t m_uioutputId;
    uint32_t m_uiinputId;
    AudioDeviceIOProcID m_outIOProcID;
    AudioDeviceIOProcID m_inIOProcID;
    uint64_t m_ninChnlNbr;
    uint64_t m_noutChnlNbr;
    bool bisPlaying;
    CAudioBuffer* m_ringBuffer;
    float fGain;
    int32_t m_iaudioThruMagic;
};

// The NSObject header, rounded up to the fields' alignment, then the marker's offset in them.
inline constexpr size_t kAudioThruMagicOffset = (sizeof(NSObject) + alignof(SAudioThruFields) - 1) /
                                                    alignof(SAudioThruFields) *
                                                    alignof(SAudioThruFields) +
                                                offsetof(SAudioThruFields, m_iaudioThruMagic);

// For the pass-through object's own check of its layout.
template <class T>
bool AudioThruMarkerPlaceMatches(const T& object) {
    return reinterpret_cast<const char*>(&object.m_iaudioThruMagic) -
               reinterpret_cast<const char*>(static_cast<const NSObject*>(&object)) ==
           static_cast<ptrdiff_t>(kAudioThruMagicOffset);
}

// Whether an IOProc's client data is the pass-through object. The client data of another
// IOProc may be any pointer, shorter than the marker's place or to nothing readable: the field
// is copied by the kernel, which refuses unmapped memory instead of faulting.
inline bool AudioThruIsMarked(const void* clientData) {
    if (clientData == nullptr)
        return false;
    int32_t marker = 0;
    iovec local{&marker, sizeof(marker)};
    iovec remote{const_cast<char*>(static_cast<const char*>(clientData)) + kAudioThruMagicOffset,
                 sizeof(marker)};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != ssize_t(sizeof(marker)))
        return false;
    return marker == kAudioThruMagic;
}
