/*
 * Pulls a stereo send mix from an input graph, gathers it into engine-sized blocks and delivers
 * the four reverb outputs in whatever frame counts the caller asks for. Read4 cuts a request into
 * pieces and RenderPiece moves each one through input buffer, engine and output buffer; the other
 * read methods all go through Read4. The two fill counts carry partial blocks from one call to the
 * next. Init must have built the buffers before a read does anything, and Close drops the
 * references held on the graph and the connection.
 */
#include "driver/fx/engines/reverb/SourceMixNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/interfaces/IEffectContext.h"
#include "driver/fx/engines/reverb/ReverbEngine.h"

CSourceMixNode::CSourceMixNode()
    : m_pFilter(nullptr),
      m_pParams(nullptr),
      m_pEngine(nullptr),
      m_pInput(nullptr),
      m_pConnection(nullptr),
      m_bStandalone(FALSE),
      m_bPlaying(FALSE),
      m_nBlock(0),
      m_pBuffers(nullptr),
      m_apInput{nullptr, nullptr},
      m_apOutput{nullptr, nullptr, nullptr, nullptr},
      m_apScratch{nullptr, nullptr},
      m_nInputFill(0),
      m_nOutputFill(0),
      m_bInputSeen(FALSE),
      m_bRunning(FALSE),
      m_fFrontGain(1.0f),
      m_fRearGain(1.0f) {}

CSourceMixNode::~CSourceMixNode() {
    // Comes before the buffers are freed, so the input graph is detached while they still exist.
    Close();
    AlignedFree(m_pBuffers);
}

void CSourceMixNode::Close() {
    m_bPlaying = FALSE;
    if (m_pInput != nullptr) {
        IDspGraph* input = m_pInput;
        // Cleared before the outgoing calls, so a Close entered again from inside them finds
        // nothing left to release.
        m_pInput = nullptr;
        input->Connect(nullptr);
        input->Release();
    }
    if (m_pConnection != nullptr) {
        IDspNode* connection = m_pConnection;
        m_pConnection = nullptr;
        connection->Release();
    }
}

HRESULT CSourceMixNode::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IDspNode)) {
        *ppv = static_cast<IDspNode*>(this);
        AddRef();
        return S_OK;
    }
    return CFilterUnknown::QueryInterface(riid, ppv);
}

HRESULT CSourceMixNode::Init(IEffectContext* filter, CReverbEngine* engine, IDspGraph* input,
                             ULONG rate, ULONG standalone) {
    if (engine == nullptr || input == nullptr || rate == 0) {
        return E_INVALIDARG;
    }
    m_pFilter = filter;
    m_pParams = filter != nullptr ? filter->ParamBlock() : nullptr;
    m_pEngine = engine;
    // This reference is held until Close, also when a later step of Init fails.
    input->AddRef();
    m_pInput = input;
    m_bStandalone = standalone != 0;
    if (m_pParams != nullptr) {
        m_pParams->MarkReverbReturnChanged();
    }
    m_fFrontGain = m_fRearGain = 1.0f;
    // Scales the block with the rate, rounded down: 44100 gives 128, 22050 gives 64 and 48000
    // gives 139.
    m_nBlock = rate * 128 / 44100;
    if (!m_bStandalone && filter != nullptr) {
        // A read arriving before the allocation below has no effect, since the read methods return
        // early while m_pBuffers is null.
        const HRESULT hr = filter->CreateReverbVoice(this, rate);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Twelve blocks: two for input, two for each of the four outputs and two for scratch. An
    // output needs the second block because a new one is written behind frames not yet delivered,
    // which number less than a block.
    const SIZE_T floats = SIZE_T(m_nBlock) * (2 + 4 * 2 + 2);
    m_pBuffers = static_cast<float*>(AlignedAlloc(sizeof(float) * floats));
    if (m_pBuffers == nullptr) {
        return E_OUTOFMEMORY;
    }
    memset(m_pBuffers, 0, sizeof(float) * floats);
    m_apInput[0] = m_pBuffers;
    m_apInput[1] = m_pBuffers + m_nBlock;
    for (int c = 0; c < 4; ++c) {
        m_apOutput[c] = m_pBuffers + SIZE_T(m_nBlock) * (2 + 2 * c);
    }
    m_apScratch[0] = m_pBuffers + SIZE_T(m_nBlock) * 10;
    m_apScratch[1] = m_pBuffers + SIZE_T(m_nBlock) * 11;
    if (m_pEngine->Init(rate, m_nBlock) != 0) {
        return E_FAIL;
    }
    // Connecting comes last, when buffers and engine are ready.
    return m_pInput->Connect(this);
}

HRESULT CSourceMixNode::Start() {
    m_bPlaying = TRUE;
    if (!m_bStandalone && m_pConnection != nullptr) {
        return m_pConnection->Reset();
    }
    return S_OK;
}

HRESULT CSourceMixNode::Stop() {
    m_bPlaying = FALSE;
    if (!m_bStandalone && m_pConnection != nullptr) {
        return m_pConnection->Stop();
    }
    return S_OK;
}

HRESULT CSourceMixNode::Connect(IDspNode* connection) {
    // Taking the new reference first keeps the object alive when the same connection is passed
    // again.
    if (connection != nullptr) {
        connection->AddRef();
    }
    if (m_pConnection != nullptr) {
        m_pConnection->Release();
    }
    m_pConnection = connection;
    return S_OK;
}

void CSourceMixNode::RefreshReturnGains() {
    // The return levels, not the IGlobalReverb pair: that pair is the caller's own words,
    // which the render path never reads.
    LONG front = 0;
    LONG rear = 0;
    // Without new levels the gains from the last refresh stay in force.
    if (m_pParams == nullptr || !m_pParams->TakeReverbReturnLevels(&front, &rear)) {
        return;
    }
    // Levels are in 1/65536 dB: -393216 is -6 dB, a gain of about 0.501.
    m_fFrontGain = static_cast<FLOAT>(std::pow(10.0, front / 65536.0 / 20.0));
    m_fRearGain = static_cast<FLOAT>(std::pow(10.0, rear / 65536.0 / 20.0));
}

// Expects `count` to fit the free part of the input buffer. Output lags input by less than a
// block: with block 128 and requests of 100, the first request returns silence, the second
// completes a block after 28 frames, and delivery then stays 100 frames behind.
void CSourceMixNode::RenderPiece(float* const pairs[4], LONG* valid1, LONG* valid2, ULONG offset,
                                 ULONG count) {
    // Pull the send mix after what the input buffers hold.
    LONG inputValid = 0;
    m_pInput->ReadStereo(m_apInput[0] + m_nInputFill, m_apInput[1] + m_nInputFill, &inputValid,
                         count, 0);
    // Without valid input the buffer may hold old samples, so this stretch is made silent to keep
    // the block well defined.
    if (!inputValid) {
        memset(m_apInput[0] + m_nInputFill, 0, sizeof(float) * count);
        memset(m_apInput[1] + m_nInputFill, 0, sizeof(float) * count);
    } else {
        // One valid piece makes the whole block count as input; the mark lasts until the block is
        // processed.
        m_bInputSeen = TRUE;
    }
    m_nInputFill += count;

    if (m_nInputFill >= m_nBlock) {
        // The engine writes straight behind the frames still waiting to be delivered.
        float* const out[4] = {m_apOutput[0] + m_nOutputFill, m_apOutput[1] + m_nOutputFill,
                               m_apOutput[2] + m_nOutputFill, m_apOutput[3] + m_nOutputFill};
        m_bRunning = m_pEngine->ProcessBlock(m_apInput[0], m_apInput[1], m_bInputSeen, out);
        m_bInputSeen = FALSE;
        m_nInputFill -= m_nBlock;
        m_nOutputFill += m_nBlock;
    }

    // Deliver what the outputs hold; frames not yet produced are silence.
    const ULONG ready = std::min(count, m_nOutputFill);
    if (m_bStandalone) {
        for (int c = 0; c < 4; ++c) {
            // In standalone mode the caller's float pointers are written as LONG samples,
            // truncated toward zero, and they replace what was there.
            LONG* dst = reinterpret_cast<LONG*>(pairs[c]) + offset;
            for (ULONG i = 0; i < ready; ++i) {
                dst[i] = static_cast<LONG>(m_apOutput[c][i]);
            }
            for (ULONG i = ready; i < count; ++i) {
                dst[i] = 0;
            }
        }
    } else {
        RefreshReturnGains();
        const FLOAT gains[4] = {m_fFrontGain, m_fFrontGain, m_fRearGain, m_fRearGain};
        // The first pair's flag decides for all four channels whether to add to the caller's audio
        // or overwrite it.
        const bool add = *valid1 != 0;
        for (int c = 0; c < 4; ++c) {
            float* dst = pairs[c] + offset;
            const float* src = m_apOutput[c];
            const float g = gains[c];
            for (ULONG i = 0; i < ready; ++i) {
                const float v = g == 1.0f ? src[i] : src[i] * g;
                dst[i] = add ? dst[i] + v : v;
            }
            // When adding, frames not yet produced leave the caller's audio untouched; when
            // overwriting, they must be zeroed.
            if (!add) {
                memset(dst + ready, 0, sizeof(float) * (count - ready));
            }
        }
    }
    for (int c = 0; c < 4; ++c) {
        // Source and destination can overlap, hence memmove: with 156 frames held and 56
        // delivered, the last 100 slide to the front.
        memmove(m_apOutput[c], m_apOutput[c] + ready, sizeof(float) * (m_nOutputFill - ready));
    }
    m_nOutputFill -= ready;
}

HRESULT CSourceMixNode::Read4(float* left, float* right, LONG* valid, float* left2, float* right2,
                              LONG* valid2, ULONG frames, ULONG pass) {
    if (pass == 1 || m_pBuffers == nullptr || m_pInput == nullptr) {
        return S_OK;
    }
    if (left == nullptr || right == nullptr || valid == nullptr || left2 == nullptr ||
        right2 == nullptr || valid2 == nullptr) {
        return E_INVALIDARG;
    }
    // RenderPiece will add to both pairs on the strength of the first flag, so an unfilled second
    // pair has to start from silence.
    if (*valid != 0 && *valid2 == 0) {
        memset(left2, 0, sizeof(float) * frames);
        memset(right2, 0, sizeof(float) * frames);
    }
    float* const pairs[4] = {left, right, left2, right2};
    // Pieces never overrun the one-block input buffers.
    for (ULONG done = 0; done < frames;) {
        // RenderPiece empties a full input buffer, so there is room for the next piece. With block
        // 128 and 100 frames held, a request for 300 splits into 28, 128, 128 and 16.
        const ULONG count = std::min(frames - done, m_nBlock - m_nInputFill);
        RenderPiece(pairs, valid, valid2, done, count);
        done += count;
    }
    // Set only after the last piece; any earlier, later pieces would add onto buffer contents the
    // caller never filled. With no tail running the flags keep the caller's values.
    if (m_bRunning) {
        *valid = 1;
        *valid2 = 1;
    }
    return S_OK;
}

HRESULT CSourceMixNode::ReadStereo(float* left, float* right, LONG* valid, ULONG frames,
                                   ULONG pass) {
    // One pair: the rear outputs go to a scratch pair and no further.
    if (pass == 1 || m_pBuffers == nullptr) {
        return S_OK;
    }
    if (left == nullptr || right == nullptr || valid == nullptr) {
        return E_INVALIDARG;
    }
    HRESULT hr = S_OK;
    LONG frontValid = *valid;
    for (ULONG done = 0; done < frames && SUCCEEDED(hr);) {
        // Capped at one block, the size of each scratch buffer.
        const ULONG count = std::min(frames - done, m_nBlock);
        LONG rearValid = 0;
        // Each chunk starts from the caller's own flag. Carrying over the flag set by the previous
        // chunk would make this one add to frames that hold no audio yet.
        frontValid = *valid;
        hr = Read4(left + done, right + done, &frontValid, m_apScratch[0], m_apScratch[1],
                   &rearValid, count, pass);
        done += count;
    }
    *valid = frontValid;
    return hr;
}

HRESULT CSourceMixNode::Read6(float* left, float* right, LONG* frontValid, float* centre,
                              float* lfe, LONG* centreValid, float*, float*, LONG*, ULONG frames,
                              ULONG pass) {
    // The four outputs land in the first two pairs; the remaining pair and its flag are not
    // touched.
    return Read4(left, right, frontValid, centre, lfe, centreValid, frames, pass);
}

HRESULT CSourceMixNode::Read8(float* left, float* right, LONG* frontValid, float* centre,
                              float* lfe, LONG* centreValid, float*, float*, LONG*, float*, float*,
                              LONG*, ULONG frames, ULONG pass) {
    // As in Read6, the pairs after the second are left as the caller passed them.
    return Read4(left, right, frontValid, centre, lfe, centreValid, frames, pass);
}
