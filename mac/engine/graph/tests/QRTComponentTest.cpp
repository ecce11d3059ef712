/*
 * Tests the component tree, the assignment of signal buffers and the chain of nodes, using small
 * classes defined here instead of a real engine. The tree classes supply named children, an enable
 * mask and a shared log, so that lookups and the exact order of property handlers can be compared.
 * The buffer tests pass channel masks to handlers and check the indices that come back, first
 * without memory and then over a small pool. The last test links two nodes and checks that one's
 * buffers follow from the other's.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mac/common/Log.h"
#include "mac/engine/graph/QRTComponent.h"
#include "mac/engine/core/StatePrinter.h"

using namespace HalvionQRT2;

namespace {

// Collects log lines for as long as it lives. It installs itself as the process-wide logger and
// its destructor sets that logger to null, so two catchers must not overlap: the first one
// destroyed would disconnect the other.
class CComponentLogCatcher : public Common::ILogger {
public:
    CComponentLogCatcher() { Common::CLogSettings::GetSingleton().SetLogger(this); }
    ~CComponentLogCatcher() override { Common::CLogSettings::GetSingleton().SetLogger(nullptr); }
    void LogString(const char* text, const char*) override { lines.push_back(text); }
    bool Saw(const std::string& part) const {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

// A component of any level with named children, a switchable child mask and a record of the
// properties it handled.
class CTreeComponent : public AQRTComponent {
public:
    // Whether a name was given is kept apart from the name itself, because a string cannot hold
    // null and an unnamed component must differ from one named "". The log is borrowed, shared by
    // the whole tree, and must outlive it.
    CTreeComponent(EComponent level, CTreeComponent* parent, const char* name,
                   std::vector<std::string>* log)
        : AQRTComponent(level, parent),
          m_name(name ? name : ""),
          m_bNamed(name != nullptr),
          m_pLog(log) {}

    // The child's level is the parent's plus one, so depth alone decides whether a component is a
    // stage, a section or a unit. The new child starts enabled: the third one sets bit 2. The
    // returned pointer survives later additions, because the vector moves only the owning
    // pointers. The 64-bit mask allows 64 children.
    CTreeComponent* Add(const char* name) {
        m_children.push_back(
            std::make_unique<CTreeComponent>(EComponent(GetLevel() + 1), this, name, m_pLog));
        m_enabled |= uint64_t(1) << (m_children.size() - 1);
        return m_children.back().get();
    }
    const char* GetName(bool raw) const override {
        return NameOrPlaceholder(m_bNamed ? m_name.c_str() : nullptr, raw);
    }
    AQRTComponent* GetChild(size_t i) const override {
        return i < m_children.size() ? m_children[i].get() : nullptr;
    }
    using AQRTComponent::GetChild;
    uint64_t GetEnabledChildren() const override { return m_enabled; }
    EResult SetEnabledChildren(uint64_t mask) override {
        if (!m_bSwitchable)
            return AQRTComponent::SetEnabledChildren(mask);
        m_enabled = mask;
        return eResult_NoError;
    }
    EResult HandleProperty(EProperty id, const void*) override {
        // Logged before the refusal is decided, so a handler that refuses still appears, as the
        // last entry of a stopped walk.
        m_pLog->push_back(std::string(GetLabel()) + ":" + std::to_string(int(id)));
        return m_refuse == int(id) ? eResult_OutOfBounds : eResult_NoError;
    }
    std::string GetLabel() const {
        // Uses the stored name and not the placeholder, so the unnamed unit is logged as "Unit/"
        // with nothing after the slash.
        return GetComponentLabel(GetLevel()) + std::string("/") + m_name;
    }

    bool m_bSwitchable = true;
    int m_refuse = -1;

private:
    std::string m_name;
    bool m_bNamed;
    std::vector<std::string>* m_pLog;
    std::vector<std::unique_ptr<CTreeComponent>> m_children;
    uint64_t m_enabled = 0;
};

// One full branch from the root to a data set, with siblings chosen for the tests: an earlier
// stage, so the stage has index 1, a section whose name begins with the other section's whole
// name, and a unit without a name.
struct Tree {
    // Declared before root, so it is built first and destroyed last, and the pointer that the
    // components hold stays valid.
    std::vector<std::string> log;
    CTreeComponent root{kComp_HalvionQRT, nullptr, "qrt", &log};
    CTreeComponent* stage;
    CTreeComponent* section;
    CTreeComponent* unit;
    CTreeComponent* unit2;
    CTreeComponent* filter;
    CTreeComponent* dataSet;
    Tree() {
        root.Add("first_stage");
        stage = root.Add("no_upmix_downmix_stage");
        section = stage->Add("passthrough_section");
        stage->Add("passthrough_section_long");
        unit = section->Add("Unit");
        unit2 = section->Add(nullptr);
        filter = unit->Add("Filter");
        dataSet = filter->Add("IRBase");
    }
};

// A path lists child names below the component asked, and the level must be that of the component
// reached. A trailing slash is accepted. A name must match in full, so one that is cut short or
// has an extra letter finds nothing, and the printed placeholder cannot be used to find an unnamed
// unit.
TEST(Components, PathLookups) {
    Tree t;
    struct Case {
        const char* path;
        EComponent level;
        AQRTComponent* expected;
    } cases[] = {
        {"no_upmix_downmix_stage/passthrough_section", kComp_Section, t.section},
        {"no_upmix_downmix_stage/passthrough_section/", kComp_Section, t.section},
        {"no_upmix_downmix_stage", kComp_Section, nullptr},
        {"no_upmix_downmix_stage", kComp_Stage, t.stage},
        {"no_upmix_downmix_stage/", kComp_Stage, t.stage},
        {"no_upmix_downmix_stage/passthrough_section_long", kComp_Section,
         t.stage->GetChild(size_t(1))},
        {"no_upmix_downmix", kComp_Stage, nullptr},
        {"no_upmix_downmix_stagex", kComp_Stage, nullptr},
        {"no_upmix_downmix_stagex/passthrough_section", kComp_Section, nullptr},
        {"no_upmix_downmix_stage/passthrough_section/Unit/Filter/IRBase", kComp_DataSet, t.dataSet},
        {"no_upmix_downmix_stage/passthrough_section/Unit/Filter", kComp_DataSet, nullptr},
        {"", kComp_HalvionQRT, &t.root},
        {"/", kComp_HalvionQRT, &t.root},
        {"no_upmix_downmix_stage/passthrough_section/_unnamed_unit_", kComp_Unit, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.root.GetChild(c.path, c.level), c.expected) << c.path;
    EXPECT_EQ(t.root.GetStageSection("no_upmix_downmix_stage/passthrough_section"), t.section);
    EXPECT_EQ(t.root.GetSectionUnit("no_upmix_downmix_stage/passthrough_section/Unit"), t.unit);
    EXPECT_EQ(t.root.GetFilterDataSet("no_upmix_downmix_stage/passthrough_section/Unit/Filter/"
                                      "IRBase"),
              t.dataSet);
    // The path starts below the component that is asked, so from the stage it leaves out the
    // stage's name.
    EXPECT_EQ(t.stage->GetSectionUnit("passthrough_section/Unit"), t.unit);
    // Names, placeholders and the ancestors.
    EXPECT_EQ(t.unit2->GetName(true), nullptr);
    EXPECT_STREQ(t.unit2->GetName(false), "_unnamed_unit_");
    EXPECT_EQ(t.dataSet->GetQRTStageComponent(), t.stage);
    EXPECT_EQ(t.dataSet->GetHalvionQRTComponent(), &t.root);
    EXPECT_EQ(t.unit->GetIDFromParent(), 0u);
    EXPECT_EQ(t.unit2->GetIDFromParent(), 1u);
    // The root has no parent to be numbered by.
    EXPECT_EQ(t.root.GetIDFromParent(), AQRTComponent::kNoID);
}

TEST(Components, EnablingThroughTheParent) {
    CComponentLogCatcher catcher;
    Tree t;
    EXPECT_TRUE(t.unit2->GetEnabled());
    EXPECT_EQ(t.unit2->SetEnabled(false), eResult_NoError);
    EXPECT_FALSE(t.unit2->GetEnabled());
    EXPECT_TRUE(t.unit->GetEnabled());
    // The unnamed unit is child 1, so disabling it cleared bit 1 and the mask went from 0b11 to
    // 0b01.
    EXPECT_EQ(t.section->GetEnabledChildren(), 1u);
    // Enabling is a bit in the parent's mask, and the root has no parent. The call is refused and
    // logged, and the root still counts as enabled.
    EXPECT_EQ(t.root.SetEnabled(false), eResult_InvalidOperation);
    EXPECT_TRUE(catcher.Saw("Component cannot be enabled or disabled"));
    EXPECT_TRUE(t.root.GetEnabled());
    // A parent without child switching accepts only its current mask.
    t.section->m_bSwitchable = false;
    // The unit's bit is already set, so enabling it asks for the current mask and passes.
    // Disabling it would need mask 0, which is a change and is refused.
    EXPECT_EQ(t.unit->SetEnabled(true), eResult_NoError);
    EXPECT_EQ(t.unit->SetEnabled(false), eResult_InvalidOperation);
}

// The routes of the propagation table, each offered by its originator.
TEST(Components, PropertyRoutes) {
    CComponentLogCatcher catcher;
    // The level picks the originator, from 0 for the root to 5 for the data set. The handled list
    // gives the expected log in order, each entry as level, name and property number. Components
    // that a property only passes through are absent: the frequency goes from the root to the
    // filter with no entry for the stage, section or unit.
    struct Case {
        int level;
        EProperty id;
        std::vector<std::string> handled;
        EResult result;
    } cases[] = {
        {0, kProp_BlockSize, {"HalvionQRT/qrt:4"}, eResult_NoError},
        {0, kProp_Frequency, {"HalvionQRT/qrt:3", "Filter/Filter:3"}, eResult_NoError},
        {1,
         kProp_EnabledSections,
         {"Stage/no_upmix_downmix_stage:6", "HalvionQRT/qrt:6"},
         eResult_NoError},
        {2,
         kProp_EnabledUnits,
         {"Section/passthrough_section:7", "HalvionQRT/qrt:7"},
         eResult_NoError},
        {2,
         kProp_FilterSetID,
         {"Section/passthrough_section:8", "HalvionQRT/qrt:8"},
         eResult_NoError},
        {2,
         kProp_SectionGain,
         {"Section/passthrough_section:10", "Unit/Unit:10", "Unit/:10"},
         eResult_NoError},
        {3, kProp_UnitGain, {"Unit/Unit:9"}, eResult_NoError},
        {5, kProp_FilterData, {"DataSet/IRBase:11", "HalvionQRT/qrt:11"}, eResult_NoError},
    };
    for (const Case& c : cases) {
        // A new tree for each case, so its log holds that case's handlers alone.
        Tree t;
        CTreeComponent* from[] = {&t.root, t.stage, t.section, t.unit, t.filter, t.dataSet};
        EXPECT_EQ(from[c.level]->TryProperty(c.id, nullptr, kSense_Origin), c.result);
        EXPECT_EQ(t.log, c.handled) << "property " << int(c.id);
    }
    // A refusal stops the walk with the handler's code.
    {
        Tree t;
        // The data set accepts the property and the root, next on the route, refuses it. The
        // originator's caller must get the root's code.
        t.root.m_refuse = kProp_FilterData;
        EXPECT_EQ(t.dataSet->TryProperty(kProp_FilterData, nullptr, kSense_Origin),
                  eResult_OutOfBounds);
        t.log.clear();
        // The section gain goes to the units in order. The first one refuses, so the second must
        // not appear in the log.
        t.unit->m_refuse = kProp_SectionGain;
        EXPECT_EQ(t.section->TryProperty(kProp_SectionGain, nullptr, kSense_Origin),
                  eResult_OutOfBounds);
        EXPECT_EQ(t.log,
                  (std::vector<std::string>{"Section/passthrough_section:10", "Unit/Unit:10"}));
    }
    // A property that must go up from a component without a parent.
    {
        std::vector<std::string> log;
        // This property goes from a stage to the root, so a stage without a parent must report
        // that it could not be passed on.
        CTreeComponent lone(kComp_Stage, nullptr, "lone", &log);
        EXPECT_EQ(lone.TryProperty(kProp_EnabledSections, nullptr, kSense_Origin),
                  eResult_InvalidOperation);
        EXPECT_TRUE(catcher.Saw("Could not transmit property to parent"));
    }
}

TEST(Components, PrintStateBrackets) {
    Tree t;
    char* text = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    CStatePrinter printer(f);
    t.unit2->PrintState(&printer);
    // The stream has to be closed before text and size are read, since they are only brought up to
    // date by a flush or a close. The buffer then belongs to the caller, which copies it into a
    // string and frees it.
    std::fclose(f);
    std::string s(text, size);
    free(text);
    EXPECT_NE(s.find("Unit [_unnamed_unit_] begin"), std::string::npos) << s;
    EXPECT_NE(s.find("Unit [_unnamed_unit_] end"), std::string::npos) << s;
}

TEST(BufferHandler, FillBuffers) {
    CBufferHandler previous;
    // With no previous handler, channels take the lowest free buffers in channel order.
    previous.FillBuffers(ChanMask(0b11), ChanMask(), nullptr, nullptr);
    EXPECT_EQ(previous.GetBufferIndex(0), 0u);
    EXPECT_EQ(previous.GetBufferIndex(1), 1u);

    CBufferHandler h;
    // The previous handler holds buffers 0 and 1, so channels 0 and 2 get 2 and 3. Channel 1 is
    // not in the mask and gets none.
    h.FillBuffers(ChanMask(0b101), ChanMask(), &previous, nullptr);
    EXPECT_EQ(h.GetBufferIndex(0), 2u);
    EXPECT_EQ(h.GetBufferIndex(2), 3u);
    EXPECT_EQ(h.GetBufferIndex(1), CBufferHandler::kNoBuffer);
    // The result is one past the highest index in use: buffer 3 gives 4.
    EXPECT_EQ(h.GetHighestUsed(), 4u);

    // A locked channel keeps the previous node's buffer; an avoided buffer is skipped.
    CBufferHandler::BufferSet avoid;
    avoid.set(2);
    // Buffers 0 and 1 are held by the previous handler and 2 is avoided, so the free ones start at
    // 3. Channel 0 takes 3 and channel 2 takes 4, while locked channel 1 stays on buffer 1.
    h.FillBuffers(ChanMask(0b101), ChanMask(0b10), &previous, nullptr, avoid);
    EXPECT_EQ(h.GetBufferIndex(0), 3u);
    EXPECT_EQ(h.GetBufferIndex(1), 1u);
    EXPECT_EQ(h.GetBufferIndex(2), 4u);

    // A second layout starts from an empty set.
    h.FillBuffers(ChanMask(0b1), ChanMask(), nullptr, nullptr);
    EXPECT_EQ(h.GetUsed().count(), 1u);
    EXPECT_EQ(h.GetBufferIndex(0), 0u);
    EXPECT_EQ(h.GetBufferIndex(2), CBufferHandler::kNoBuffer);

    // 64 channels against 64 used buffers: all 128 are taken, nothing is left unbound.
    CBufferHandler all;
    all.FillBuffers(~ChanMask(), ChanMask(), nullptr, nullptr);
    // The first handler took 0 to 63, so these channels get 64 to 127.
    h.FillBuffers(~ChanMask(), ChanMask(), &all, nullptr);
    EXPECT_EQ(h.GetBufferIndex(63), 127u);
    EXPECT_TRUE(h.GetUnbound().none());
    CBufferHandler third;
    // The previous handler blocks 64 to 127 and the avoided set blocks 0 to 63. No buffer is left,
    // so channel 0 must be reported as unbound instead of sharing one.
    third.FillBuffers(ChanMask(1), ChanMask(), &h, nullptr, all.GetUsed());
    EXPECT_TRUE(third.GetUnbound().test(0));
}

// Eight buffers of four samples with their states, and null for an index past the end. The casts
// are needed because the interface's getters are const but hand out writable memory.
class CFixedPool : public IBufferPool {
public:
    float* GetBuffer(size_t i) const override {
        return i < 8 ? const_cast<float*>(m_buffers[i]) : nullptr;
    }
    CBufferState* GetBufferState(size_t i) const override {
        return i < 8 ? const_cast<CBufferState*>(&m_states[i]) : nullptr;
    }
    float m_buffers[8][4] = {};
    CBufferState m_states[8] = {};
};

TEST(BufferHandler, AddressesAndNewBlock) {
    CFixedPool pool;
    CBufferHandler h;
    h.FillBuffers(ChanMask(0b1001), ChanMask(), nullptr, &pool);
    EXPECT_EQ(h.GetBuffer(0), pool.m_buffers[0]);
    // Buffers go by order and not by channel number: channel 3 is the second in the mask, so it
    // gets buffer 1.
    EXPECT_EQ(h.GetBuffer(3), pool.m_buffers[1]);
    EXPECT_EQ(h.GetBufferState(3), &pool.m_states[1]);
    EXPECT_EQ(h.GetBuffer(1), nullptr);
    // Buffer 1 belongs to channel 3. NewBlock must move the mark for the next block into the
    // current one and clear it, leaving 1 and 0.
    pool.m_states[1] = {0, 1};
    h.NewBlock();
    EXPECT_EQ(pool.m_states[1].bFirstWrite, 1);
    EXPECT_EQ(pool.m_states[1].bFirstWriteNext, 0);
}

// Nodes: the chain and the previous handler.
class CTestNode : public AQRTNode {
public:
    // One flag sets both the component level and IsFirst, so the first node acts as the engine and
    // the others as stages. Processing and tracing do nothing, since only the links and the masks
    // are tested.
    CTestNode(bool first, ChanMask outs, ChanMask locked)
        : AQRTNode(first ? kComp_HalvionQRT : kComp_Stage, nullptr),
          m_bFirst(first),
          m_outs(outs),
          m_locked(locked) {}
    void ProcessBlock() override {}
    EResult TraceStart() override { return eResult_NoError; }
    EResult TraceChan(size_t, ESignalType, bool& used) override {
        used = false;
        return eResult_NoError;
    }
    EResult TraceEnd() override { return eResult_NoError; }
    size_t GetNumInputs() const override { return 2; }
    ChanMask GetOutChans() const override { return m_outs; }
    ChanMask GetLockedChans() const override { return m_locked; }
    size_t GetMaxSigWidth() const override { return 1; }
    bool IsFirst() const override { return m_bFirst; }

private:
    bool m_bFirst;
    ChanMask m_outs, m_locked;
};

TEST(Nodes, ChainAndBinding) {
    CTestNode engine(true, ChanMask(0b11), ChanMask());
    CTestNode stage(false, ChanMask(0b01), ChanMask(0b10));
    // A node that has not been linked is its own successor, and so counts as the last.
    EXPECT_EQ(engine.GetNext(), &engine);
    EXPECT_TRUE(engine.IsLast());
    engine.SetNext(&stage);
    // The chain is a ring: the last node is the one whose successor is the first node.
    stage.SetNext(&engine);
    EXPECT_TRUE(stage.IsLast());
    EXPECT_FALSE(engine.IsLast());
    EXPECT_EQ(stage.GetPrevBufferHandler(), &engine.GetBufferHandler());
    EXPECT_EQ(engine.GetNumOutputs(), 2u);
    engine.FillBuffers(nullptr);
    // The engine's buffers 0 and 1 are passed as the ones to avoid, so the stage's output 0 gets
    // buffer 2. Channel 1 is locked and keeps the engine's buffer 1, even though that buffer is in
    // the avoided set.
    stage.FillBuffers(nullptr, engine.GetBufferHandler().GetUsed());
    EXPECT_EQ(stage.GetBufferHandler().GetBufferIndex(0), 2u);
    EXPECT_EQ(stage.GetBufferHandler().GetBufferIndex(1), 1u);
}

}  // namespace
