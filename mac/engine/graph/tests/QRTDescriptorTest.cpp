/*
 * Checks how DescriptorReg turns a flat list of declaration items into a registered descriptor
 * tree. CDeclBuilder puts the items together, and a table test feeds good and broken declarations
 * to DescriptorReg, then compares the return code, the logged text and the global counter
 * g_nDescID. A second test registers a declaration, alters and frees the caller's data, and walks
 * the stored tree from root to unit to show that it holds its own copies. CDeclLogCatcher hooks
 * into the process-wide logger for its lifetime, so it must exist before the call whose message is
 * checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mac/common/Log.h"
#include "mac/engine/graph/QRTDescriptor.h"
#include "mac/engine/graph/tests/DeclBuilder.h"

using namespace HalvionQRT2;
using HalvionQRT2::Test::CDeclBuilder;

namespace {

// The destructor sets the logger to null and does not bring back an earlier one, so the lifetimes
// of two catchers must not overlap.
class CDeclLogCatcher : public Common::ILogger {
public:
    CDeclLogCatcher() { Common::CLogSettings::GetSingleton().SetLogger(this); }
    ~CDeclLogCatcher() override { Common::CLogSettings::GetSingleton().SetLogger(nullptr); }
    // The text is copied into a string, so it can still be searched after the logging call has
    // returned and its buffer is gone.
    void LogString(const char* text, const char*) override { lines.push_back(text); }
    bool Saw(const std::string& part) const {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

// The smallest valid declaration: 18 items.
CDeclBuilder Minimal() {
    CDeclBuilder b;
    // Closers go from the innermost element outwards: 8 ends the unit, 4 the section, 2 the stage
    // and 1 the root.
    b.Root("root").Stage("stage").Section("section", 0).Unit("unit").Ends({8, 4, 2, 1});
    return b;
}

// The first field gives the record's own size in bytes. A full record says 16; shortRecord below
// says 4, which is less than the 8 bytes of the size field itself.
struct StaticRecord {
    uint64_t nBytes;
    uint64_t value;
};

TEST(Declarations, ParserTable) {
    // These objects are static so that the lambdas in the table, which capture nothing, can still
    // refer to them.
    static const char kSlashName[] = "a/b";
    static const StaticRecord shortRecord{4, 0};
    static const float data[4] = {};
    struct Case {
        const char* what;
        std::function<CDeclBuilder()> build;
        // Added to the builder's real item count, so a case can announce fewer items than it
        // holds: -1 turns 18 into 17.
        long countDelta;
        EResult code;
        // A part of the expected log line. It is null for the cases that succeed, and the loop
        // reads it in the failing branch only.
        const char* text;
    };
    const Case cases[] = {
        {"minimal", Minimal, 0, eResult_NoError, nullptr},
        {"one item short", Minimal, -1, eResult_InvalidParameter, "Declarator end reached"},
        {"larger count", [] { return Minimal().U32(77).U32(0x1001); }, 0, eResult_NoError, nullptr},
        {"empty root", [] { return CDeclBuilder().Root("r").End(1); }, 0, eResult_InvalidParameter,
         "Such descriptor cannot be empty"},
        {"stage closed by a section closer",
         [] {
             CDeclBuilder b;
             // The second 4 stands where the stage's closer 2 belongs.
             b.Root("r").Stage("s").Section("x", 0).Unit("u").Ends({8, 4, 4});
             return b;
         },
         0, eResult_InvalidParameter, "the DESC_END and DESC_START directives do not match."},
        {"declarator 3", [] { return CDeclBuilder().U32(3).Ptr("x"); }, 0, eResult_InvalidParameter,
         "0x3 is not a valid descriptor ID"},
        {"declarator 64",
         [] {
             CDeclBuilder b;
             b.Root("r").Stage("s").U32(64).Ptr("x");
             return b;
         },
         0, eResult_InvalidParameter, "0x40 is not a valid descriptor ID"},
        {"slash in a name",
         [] {
             CDeclBuilder b;
             b.Root("r").Stage(kSlashName);
             return b;
         },
         0, eResult_InvalidParameter,
         "a/b is not a valid name: delimiter characters are not allowed in names"},
        {"65 units",
         [] {
             CDeclBuilder b;
             b.Root("r").Stage("s").Section("x", 0);
             // Each unit is closed at once, so the 65 units are siblings in one section and not
             // nested in each other.
             for (int i = 0; i < 65; ++i)
                 b.Unit(nullptr).End(8);
             return b.Ends({4, 2, 1});
         },
         0, eResult_InvalidParameter, "Too many elements in descriptor"},
        {"data set frequency 1",
         [] {
             CDeclBuilder b;
             b.Root("r").Stage("s").Section("x", 0).Unit("u").Filter("f", 0, 0).DataSet(
                 "d", 0, 1, 0, data, sizeof(data));
             return b;
         },
         0, eResult_OutOfBounds, "Erroneous declarator: data set frequency is out of bounds"},
        {"data set ID 64",
         [] {
             CDeclBuilder b;
             b.Root("r").Stage("s").Section("x", 0).Unit("u").Filter("f", 0, 0).DataSet(
                 "d", 64, 48000, 0, data, sizeof(data));
             return b;
         },
         0, eResult_OutOfBounds, "Erroneous declarator: data set ID is out of bounds"},
        {"data set type 3",
         [] {
             CDeclBuilder b;
             b.Root("r").Stage("s").Section("x", 0).Unit("u").Filter("f", 0, 0).DataSet(
                 "d", 0, 48000, 3, data, sizeof(data));
             return b;
         },
         0, eResult_OutOfBounds, "Erroneous declarator: unknown data set source type"},
        {"data set closer 0x1010",
         [] {
             CDeclBuilder b;
             // The last argument puts 0x1010 in the place of the data set's regular closer.
             b.Root("r").Stage("s").Section("x", 0).Unit("u").Filter("f", 0, 0).DataSet(
                 "d", 0, 48000, 0, data, sizeof(data), 0x1010);
             return b;
         },
         0, eResult_InvalidParameter, "Erroneous declarator: DESC_END directive expected"},
        {"data set without a formatter",
         [] {
             CDeclBuilder b;
             b.Root("r").Stage("s").Section("x", 0).Unit("u").Filter("f", 0, 0).DataSet(
                 "d", 0, 48000, 1, data, sizeof(data));
             return b;
         },
         0, eResult_InvalidParameter,
         "data set source type does not match the signal block processor requirements"},
        {"static size 4",
         [] {
             CDeclBuilder b;
             b.Root("r").Stage("s").Section("x", 0).Unit("u", &shortRecord);
             return b;
         },
         0, eResult_InvalidParameter, "Invalid initialization settings size"},
        {"kind 17", [] { return CDeclBuilder().Section("x", 17); }, 0, eResult_InvalidParameter,
         "Processing block #17 is not available"},
        {"kind 38", [] { return CDeclBuilder().Section("x", 38); }, 0, eResult_OutOfBounds,
         "Unknown signal block processor"},
        {"section in a root",
         [] {
             CDeclBuilder b;
             b.Root("r").Section("x", 0);
             return b;
         },
         0, eResult_InvalidParameter, "a root cannot hold a section"},
        {"unit as top element", [] { return CDeclBuilder().Unit("u").End(8); }, 0,
         eResult_InvalidParameter, "a unit needs its enclosing elements"},
        {"closer as top element", [] { return CDeclBuilder().End(1); }, 0, eResult_InvalidParameter,
         "DESC_END and DESC_START"},
        {"stage as top element",
         [] {
             // A stage may be registered without a root around it, unlike the unit in the case
             // above, which is refused on its own.
             CDeclBuilder b;
             b.Stage("s").Section("x", 0).Unit("u").Ends({8, 4, 2});
             return b;
         },
         0, eResult_NoError, nullptr},
    };
    for (const Case& c : cases) {
        CDeclLogCatcher catcher;
        CDeclBuilder b = c.build();
        // The counter must be read before the call, because a successful registration hands out
        // this value as the ID and then moves the counter on by one.
        const uint64_t before = g_nDescID;
        // A marker that shows whether a refused declaration leaves the caller's ID variable
        // untouched.
        unsigned long id = 999;
        EResult r = DescriptorReg(b.Data(), b.Count() + c.countDelta, &id);
        EXPECT_EQ(r, c.code) << c.what;
        if (c.code == eResult_NoError) {
            EXPECT_EQ(id, before) << c.what;
            EXPECT_EQ(g_nDescID, before + 1) << c.what;
        } else {
            EXPECT_EQ(g_nDescID, before) << c.what;
            EXPECT_EQ(id, 999u) << c.what;
            EXPECT_TRUE(catcher.Saw(c.text))
                << c.what << ": " << (catcher.lines.empty() ? "" : catcher.lines.back());
        }
    }
    EXPECT_EQ(Minimal().Count(), 18u);
}

TEST(Declarations, IdsAndOwnCopies) {
    CDeclBuilder b = Minimal();
    unsigned long first = 0, second = 0;
    // The same declaration registered twice gives two descriptors with consecutive IDs; equal
    // content is not merged.
    ASSERT_EQ(DescriptorReg(b.Data(), b.Count(), &first), eResult_NoError);
    ASSERT_EQ(DescriptorReg(b.Data(), b.Count(), &second), eResult_NoError);
    EXPECT_EQ(second, first + 1);

    // Names and static settings the caller frees afterwards.
    std::string stageName = "my_stage", unitName = "NoName";
    StaticRecord* record = new StaticRecord{sizeof(StaticRecord), 42};
    CDeclBuilder c;
    c.Root("root")
        .Stage(stageName.c_str(), 5)
        .Section("sec", 0, 2)
        .Unit(unitName.c_str(), record, 3, 0)
        .Ends({8, 4, 2, 1});
    unsigned long id = 0;
    ASSERT_EQ(DescriptorReg(c.Data(), c.Count(), &id), eResult_NoError);
    // The new text has the same 8 characters in length as "my_stage", so it lands in the same
    // buffer. A tree that had kept the pointer would now read x's.
    stageName.assign("xxxxxxxx");
    delete record;
    ADescriptor* d = nullptr;
    ASSERT_EQ(GetDescriptor(id, d), eResult_NoError);
    // The type is checked first because the static_cast below does no check at run time.
    ASSERT_EQ(d->GetType(), kQRTDesc_HalvionQRT);
    const auto* root = static_cast<const CHalvionQRTDesc*>(d);
    ASSERT_EQ(root->GetCount(), 1u);
    const CQRTStageDesc* stage = root->GetElmt(0);
    EXPECT_STREQ(stage->GetName(), "my_stage");
    EXPECT_EQ(stage->GetParent(), root);
    EXPECT_EQ(stage->m_passThrough, ChanMask(5));
    const CStageSectionDesc* section = stage->GetElmt(0);
    EXPECT_EQ(section->m_passThrough, ChanMask(2));
    ASSERT_NE(section->m_pSBP, nullptr);
    const CSectionUnitDesc* unit = section->GetElmt(0);
    // The name "NoName" is stored as no name at all, so the getter gives null and not the text.
    EXPECT_EQ(unit->GetName(), nullptr);
    EXPECT_EQ(unit->GetChanCaps(0), ChanMask(3));
    // Given a descriptor type, GetParent climbs past the section to the enclosing stage.
    EXPECT_EQ(unit->GetParent(kQRTDesc_Stage), stage);
    ASSERT_NE(unit->GetStaticSettings(), nullptr);
    const auto* copy = static_cast<const StaticRecord*>(unit->GetStaticSettings()->GetSettings());
    EXPECT_EQ(copy->value, 42u);
    // The caller can state how many bytes it needs: asking for 17 of the 16-byte record gives
    // null, asking for exactly 16 gives the settings.
    EXPECT_EQ(unit->GetStaticSettings()->GetSettings(sizeof(StaticRecord) + 1), nullptr);
    EXPECT_NE(unit->GetStaticSettings()->GetSettings(sizeof(StaticRecord)), nullptr);
    EXPECT_FALSE(root->Locked());
    d->Lock();
    EXPECT_TRUE(root->Locked());
    d->Unlock();

    CDeclLogCatcher catcher;
    // At this point d still holds the descriptor found earlier, so the null check below proves
    // that a failed lookup resets the caller's pointer.
    EXPECT_EQ(GetDescriptor(~0ul, d), eResult_NotFound);
    EXPECT_TRUE(catcher.Saw("Unknown descriptor"));
    EXPECT_EQ(d, nullptr);
}

}  // namespace
