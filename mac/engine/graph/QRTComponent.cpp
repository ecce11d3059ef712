/*
 * Implements the component tree and the node chain that the engine is built on. Components find
 * children by index, by bit in a 64-bit mask or by a path of names, and a component is switched on
 * or off through its parent's mask. Properties enter at TryProperty, which uses the masks of the
 * component's level to handle them and pass them down or up. Nodes form a ring, and each node's
 * buffer handler maps its ports to pool buffers with regard to the handler before it. Handlers
 * must therefore be filled in chain order, and a pool must be attached before NewBlock has any
 * effect.
 */
#include "mac/engine/graph/QRTComponent.h"

#include <cstring>

#include "mac/common/Log.h"
#include "mac/engine/core/QRTMemory.h"
#include "mac/engine/core/StatePrinter.h"

namespace HalvionQRT2 {

namespace {
// Turns property ids into a bit mask: {3, 4, 8} gives 8 + 16 + 256 = 280. Ids must lie below 32,
// as a wider shift is undefined.
constexpr uint32_t PropBits(std::initializer_list<int> ids) {
    uint32_t m = 0;
    for (int id : ids)
        m |= uint32_t(1) << id;
    return m;
}
}  // namespace

// Rows are indexed by component level, so their order must follow the enum. A property that one
// level passes down must not be one that the level below handles and passes up, because
// TryProperty ignores the sense once a property is handled and the two would call each other
// without end.
const PropMasks PROP_MASK[kNumComponentLevels] = {
    // the engine object: the layout, formats, enabled stages, and what comes up from below
    {PropBits({0, 1, 2, 3, 4, 5, 6, 7, 8, 11}), PropBits({3}), 0},
    // a stage: its enabled sections
    {PropBits({6}), 0, PropBits({6})},
    // a section: its enabled units, filter set and gain
    {PropBits({7, 8, 10}), PropBits({10}), PropBits({7, 8})},
    // a unit: its own gain and the section's
    {PropBits({9, 10}), 0, 0},
    // a unit filter: rate, block size and filter set
    {PropBits({3, 4, 8}), 0, 0},
    // a filter data set: its new data
    {PropBits({11}), 0, PropBits({11})},
};

const char* GetComponentLabel(EComponent level) {
    static const char* const labels[kNumComponentLevels] = {"HalvionQRT", "Stage",  "Section",
                                                            "Unit",       "Filter", "DataSet"};
    // The cast to unsigned turns a negative level into a large number, so one comparison covers
    // both ends of the range.
    return unsigned(level) < kNumComponentLevels ? labels[level] : "?";
}

const char* GetUnnamedPlaceholder(EComponent level) {
    static const char* const names[kNumComponentLevels] = {
        "_unnamed_qrt_",  "_unnamed_stage_",  "_unnamed_section_",
        "_unnamed_unit_", "_unnamed_filter_", "_unnamed_data_set_"};
    return unsigned(level) < kNumComponentLevels ? names[level] : "_unnamed_";
}

// An unknown level gets empty masks: such a component handles no property itself and merely relays
// what arrives from a parent or child.
AQRTComponent::AQRTComponent(EComponent level, AQRTComponent* parent)
    : m_eLevel(level),
      m_pParent(parent),
      m_masks(unsigned(level) < kNumComponentLevels ? PROP_MASK[level] : PropMasks{0, 0, 0}) {}

AQRTComponent::~AQRTComponent() = default;

const char* AQRTComponent::NameOrPlaceholder(const char* name, bool raw) const {
    if (name != nullptr)
        return name;
    // Raw callers get null, so that IsPathRoot can tell an unnamed component from one that bears
    // the placeholder as its name.
    return raw ? nullptr : GetUnnamedPlaceholder(m_eLevel);
}

const char* AQRTComponent::GetName(bool raw) const {
    return NameOrPlaceholder(nullptr, raw);
}

bool AQRTComponent::GetEnabled() const {
    if (m_pParent == nullptr)
        return true;
    const size_t id = GetIDFromParent();
    // The range test comes before the shift, since shifting a 64-bit value by 64 or more is
    // undefined. A component its parent does not list counts as disabled.
    return id < 64 && ((m_pParent->GetEnabledChildren() >> id) & 1) != 0;
}

// Changes one bit and submits the parent's whole mask, so the siblings keep their state: with mask
// 5, enabling id 1 submits 7 and disabling id 2 submits 1. Whether the change is accepted is up to
// the parent's SetEnabledChildren.
EResult AQRTComponent::SetEnabled(bool enabled) {
    const size_t id = GetIDFromParent();
    if (m_pParent == nullptr || id >= 64) {
        return Common::NewError("SetEnabled", eResult_InvalidOperation,
                                "Component cannot be enabled or disabled");
    }
    uint64_t mask = m_pParent->GetEnabledChildren();
    if (enabled)
        mask |= uint64_t(1) << id;
    else
        mask &= ~(uint64_t(1) << id);
    return m_pParent->SetEnabledChildren(mask);
}

uint64_t AQRTComponent::GetEnabledChildren() const {
    return 0;
}

EResult AQRTComponent::SetEnabledChildren(uint64_t mask) {
    // Asking for the state already in force succeeds even where nothing can be switched; with the
    // base getter that means mask 0.
    if (mask == GetEnabledChildren())
        return eResult_NoError;
    return Common::NewError("SetEnabledChildren", eResult_InvalidOperation,
                            "Component cannot be enabled or disabled");
}

uint64_t AQRTComponent::GetStreamingChildren() const {
    return 0;
}

// Stops at the first child that fails, so later siblings are not reached. A streaming bit with no
// child behind it also ends the walk, as GetStreamingChild then returns null.
EResult AQRTComponent::InitAllocStreaming() {
    for (size_t n = 0;; ++n) {
        AQRTComponent* c = GetStreamingChild(n);
        if (c == nullptr)
            return eResult_NoError;
        if (EResult r = c->InitAllocStreaming(); r != eResult_NoError)
            return r;
    }
}

// Unlike InitAllocStreaming, goes on after a failure so that the remaining children are still
// initialised, and returns the first error met.
EResult AQRTComponent::InitStreamingData() {
    EResult first = eResult_NoError;
    for (size_t n = 0;; ++n) {
        AQRTComponent* c = GetStreamingChild(n);
        if (c == nullptr)
            return first;
        EResult r = c->InitStreamingData();
        if (first == eResult_NoError)
            first = r;
    }
}

// Goes by child index and not by the streaming mask, so children that are not streaming are
// flushed too. GetChild must number children without gaps, because the first null ends the loop.
void AQRTComponent::Flush() {
    for (size_t i = 0;; ++i) {
        AQRTComponent* c = GetChild(i);
        if (c == nullptr)
            return;
        c->Flush();
    }
}

void AQRTComponent::GetDSPHelperNeeds(DSP::CHelper::CFeatureSet& features) {
    for (size_t n = 0;; ++n) {
        AQRTComponent* c = GetStreamingChild(n);
        if (c == nullptr)
            return;
        c->GetDSPHelperNeeds(features);
    }
}

void AQRTComponent::PrintState(CStatePrinter* printer) {
    if (printer == nullptr)
        return;
    printer->Print("%s [%s] begin", GetComponentLabel(m_eLevel), GetName(false));
    printer->Indent();
    PrintStateDetails(printer);
    printer->Unindent();
    printer->Print("%s [%s] end", GetComponentLabel(m_eLevel), GetName(false));
}

AQRTComponent* AQRTComponent::GetChild(size_t) const {
    return nullptr;
}

// Finds the child at the n-th set bit, counting from 0: with mask binary 1010 and n = 1, bit 1
// uses up the count and child 3 is returned. The scan restarts on each call, so a mask that
// changes during a walk shifts what n means.
AQRTComponent* AQRTComponent::GetStreamingChild(size_t n) const {
    const uint64_t mask = GetStreamingChildren();
    for (size_t i = 0; i < 64; ++i) {
        if ((mask >> i) & 1) {
            if (n == 0)
                return GetChild(i);
            --n;
        }
    }
    return nullptr;
}

size_t AQRTComponent::GetIDFromParent() const {
    return m_pParent == nullptr ? kNoID : m_pParent->GetChildID(this);
}

// Reached when a level's mask claims a property but the class has no override, so each new handled
// bit needs a matching handler.
EResult AQRTComponent::HandleProperty(EProperty, const void*) {
    return Common::NewError("HandleProperty", eResult_InvalidOperation,
                            "No handler for such property");
}

// Climbs until an override takes the call; if none does, it ends at the root without effect.
void AQRTComponent::HostCallHandle(bool enter) {
    if (m_pParent != nullptr)
        m_pParent->HostCallHandle(enter);
}

void AQRTComponent::PrintStateDetails(CStatePrinter*) {}

// The search starts with the component itself, so asking for its own level returns it. Null means
// no such level up to the root.
AQRTComponent* AQRTComponent::GetAncestor(EComponent level) const {
    const AQRTComponent* c = this;
    while (c != nullptr && c->m_eLevel != level)
        c = c->m_pParent;
    return const_cast<AQRTComponent*>(c);
}

bool AQRTComponent::IsPathRoot(const char* path) const {
    const char* name = GetName(true);
    if (name == nullptr || path == nullptr)
        return false;
    const size_t n = std::strlen(name);
    // The character after the name must end the path or be a slash, so that "ab" matches "ab/x"
    // but not "abc". Equality over n characters proves the path is at least that long, which makes
    // path[n] readable.
    return std::strncmp(path, name, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// Each round matches one name among the children of x and drops the text up to the next slash. For
// "a/b" it steps to child a, then to its child b. The first match wins where siblings share a
// name. An empty or null path means the component itself, and an end point of another level gives
// null.
AQRTComponent* AQRTComponent::GetChild(const char* path, EComponent level) const {
    const AQRTComponent* x = this;
    const char* rest = path == nullptr ? "" : path;
    while (*rest != '\0') {
        if (std::strcmp(rest, "/") == 0)
            break;
        const AQRTComponent* found = nullptr;
        for (size_t i = 0;; ++i) {
            const AQRTComponent* c = x->GetChild(i);
            if (c == nullptr)
                break;
            if (c->IsPathRoot(rest)) {
                found = c;
                break;
            }
        }
        if (found == nullptr)
            return nullptr;
        x = found;
        const char* slash = std::strchr(rest, '/');
        rest = slash == nullptr ? "" : slash + 1;
    }
    return x->m_eLevel == level ? const_cast<AQRTComponent*>(x) : nullptr;
}

size_t AQRTComponent::GetChildID(const AQRTComponent* child) const {
    if (child == nullptr)
        return kNoID;
    for (size_t i = 0;; ++i) {
        const AQRTComponent* c = GetChild(i);
        if (c == nullptr)
            return kNoID;
        if (c == child)
            return i;
    }
}

// Handles the property here if the level's mask says so, then passes it on; children take
// precedence over the parent. Property 8 offered at a section is handled there, climbs through the
// stage, which does not handle it, and ends at the engine, which does.
EResult AQRTComponent::TryProperty(EProperty id, const void* value, EPropSense sense) {
    if (unsigned(id) >= kNumProperties) {
        return Common::NewError("TryProperty", eResult_InvalidParameter,
                                "No handler for such property");
    }
    const uint32_t bit = uint32_t(1) << id;
    bool up = (m_masks.uToParent & bit) != 0;
    if (m_masks.uHandles & bit) {
        if (EResult r = HandleProperty(id, value); r != eResult_NoError)
            return r;
    } else if (sense == kSense_FromParent) {
        // A level that does not handle the property is transparent: it relays in the direction of
        // travel. An unhandled property offered from neither side moves only if a mask bit says
        // so, and otherwise succeeds without effect.
        return TryProperty_ToChildren(id, value);
    } else if (sense == kSense_FromChild) {
        up = true;
    }
    if (m_masks.uToChildren & bit)
        return TryProperty_ToChildren(id, value);
    if (up)
        return TryProperty_ToParent(id, value);
    return eResult_NoError;
}

EResult AQRTComponent::TryProperty_ToChildren(EProperty id, const void* value) {
    for (size_t i = 0;; ++i) {
        AQRTComponent* c = GetChild(i);
        if (c == nullptr)
            return eResult_NoError;
        // The first refusal stops the walk, but the siblings before it have already taken the
        // value; nothing is rolled back here.
        if (EResult r = c->TryProperty(id, value, kSense_FromParent); r != eResult_NoError)
            return r;
    }
}

EResult AQRTComponent::TryProperty_ToParent(EProperty id, const void* value) {
    if (m_pParent == nullptr) {
        return Common::NewError("TryProperty_ToParent", eResult_InvalidOperation,
                                "Could not transmit property to parent");
    }
    return m_pParent->TryProperty(id, value, kSense_FromChild);
}

// May be called on any component, as it climbs to the root and flushes the buffer list found
// there, if there is one.
void AQRTComponent::Property_CleanUp() {
    AQRTComponent* root = this;
    while (root->m_pParent != nullptr)
        root = root->m_pParent;
    if (root->m_pBufferList != nullptr)
        root->m_pBufferList->Flush();
}

// ---- buffer handler ----

CBufferHandler::CBufferHandler() {
    for (size_t p = 0; p < 64; ++p) {
        m_aiBuffer[p] = kNoBuffer;
        m_apBuffer[p] = nullptr;
        m_apState[p] = nullptr;
    }
}

// Maps each output or locked port to a pool buffer. The previous handler must already be filled,
// and must not be this one, whose own data is cleared before it is read.
void CBufferHandler::FillBuffers(const ChanMask& outputs, const ChanMask& locked,
                                 const CBufferHandler* previous, const IBufferPool* pool,
                                 const BufferSet& avoid) {
    for (size_t p = 0; p < 64; ++p) {
        m_aiBuffer[p] = kNoBuffer;
        m_apBuffer[p] = nullptr;
        m_apState[p] = nullptr;
    }
    m_used.reset();
    m_unbound.reset();
    BufferSet taken = avoid;
    // The previous node's buffers are barred from free choice, so a port that is not locked never
    // writes over that node's output.
    if (previous != nullptr)
        taken |= previous->m_used;
    const ChanMask all = outputs | locked;
    size_t next = 0;
    for (size_t p = 0; p < 64; ++p) {
        if (!all.test(p))
            continue;
        size_t b = kNoBuffer;
        // A locked port stays in the buffer that the previous node used for the same port. If the
        // previous node uses buffers 0 and 1 and this one has ports 0 to 2 with port 0 locked, the
        // ports get buffers 0, 2 and 3.
        if (locked.test(p) && previous != nullptr && previous->m_aiBuffer[p] != kNoBuffer) {
            b = previous->m_aiBuffer[p];
        } else {
            // The index only moves forward, so no free buffer is handed out twice in one call.
            while (next < kNumPoolBuffers && taken.test(next))
                ++next;
            if (next < kNumPoolBuffers) {
                b = next;
                ++next;
            }
        }
        if (b == kNoBuffer) {
            // When the buffers run out, the port is noted as unbound and its pointers stay null;
            // the other ports are still processed.
            m_unbound.set(p);
            continue;
        }
        m_aiBuffer[p] = b;
        m_used.set(b);
    }
    AttachPool(pool);
}

// Looks up the pointers again from the stored indices, so it can be repeated when the pool's
// memory moves. A null pool clears the pointers but keeps the assignment.
void CBufferHandler::AttachPool(const IBufferPool* pool) {
    for (size_t p = 0; p < 64; ++p) {
        const size_t b = m_aiBuffer[p];
        m_apBuffer[p] = pool != nullptr && b != kNoBuffer ? pool->GetBuffer(b) : nullptr;
        m_apState[p] = pool != nullptr && b != kNoBuffer ? pool->GetBufferState(b) : nullptr;
    }
}

// Puts the write flags back to their start-of-block values; ports without an attached state are
// skipped.
void CBufferHandler::NewBlock() {
    for (size_t p = 0; p < 64; ++p) {
        if (m_apState[p] != nullptr) {
            m_apState[p]->bFirstWrite = 1;
            m_apState[p]->bFirstWriteNext = 0;
        }
    }
}

// Returns the highest index plus one, which is the number of buffers a pool must have: buffers 0,
// 2 and 3 give 4, and none gives 0. Testing b - 1 lets the unsigned loop end at zero.
size_t CBufferHandler::GetHighestUsed() const {
    for (size_t b = kNumPoolBuffers; b > 0; --b) {
        if (m_used.test(b - 1))
            return b;
    }
    return 0;
}

// ---- node ----

AQRTNode::AQRTNode(EComponent level, AQRTComponent* parent)
    : AQRTComponent(level, parent), m_pNext(this) {}

size_t AQRTNode::GetNumOutputs() const {
    // A node gives out as many channels as its successor takes, so the answer changes when the
    // chain is relinked.
    return m_pNext->GetNumInputs();
}

bool AQRTNode::IsFirst() const {
    return false;
}

bool AQRTNode::IsLast() const {
    return m_pNext->IsFirst();
}

EResult AQRTNode::SetNext(AQRTNode* node) {
    if (node == nullptr)
        node = this;
    m_pNext = node;
    // The successor keeps a pointer into this node, so this node must live as long as that link is
    // used. The former successor is not told, so a rebuilt chain has to link every node again.
    node->m_pPrevHandler = &m_bufferHandler;
    return eResult_NoError;
}

void AQRTNode::FillBuffers(const IBufferPool* pool, const CBufferHandler::BufferSet& avoid) {
    // The first node gets no previous handler: in the ring that would be the last node, whose
    // buffers belong to the end of the chain and are not yet assigned on a first pass.
    m_bufferHandler.FillBuffers(GetOutChans(), GetLockedChans(),
                                IsFirst() ? nullptr : m_pPrevHandler, pool, avoid);
}

}  // namespace HalvionQRT2
