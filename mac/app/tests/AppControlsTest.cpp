// The application's own controls: skins, the speaker positions, the profile and slider captions.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <string>

#include "platform/mac/system/Sandbox.h"
#include "mac/app/AppControls.h"
#include "tools/mac-skin/SkinArt.h"

namespace {

// Builds a 10-point Helvetica caption, the starting size that the caption tests compare against.
NSRef<NSTextField> Caption(const char* text, NSRect frame) {
    NSRef<NSTextField> t = NSNew<NSTextField>();
    t->setFrame(frame);
    t->setStringValue(NSString::stringWithUTF8String(text));
    t->setFont(NSFont::fontWithName_size(NSSTR("Helvetica"), 10));
    return t;
}

// Gives each test a temporary sandbox root holding an application bundle with freshly written skin
// pictures, so that the controls find their images by name.
class AppControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HX_MAC_HEADLESS", "1", 1);
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/hx-appcontrols-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        ASSERT_TRUE(MacSystem::SandboxSetRoot(m_root));
        const std::string res = m_root + "/Applications/TervelAudio.app/Contents/Resources";
        ASSERT_EQ(std::system(("mkdir -p '" + res + "'").c_str()), 0);
        ASSERT_TRUE(MacSkin::WriteAll(res).empty());
        // This is a path inside the sandbox root, unlike res above, which is the real path on the
        // host.
        NSBundle::SetMainBundlePath("/Applications/TervelAudio.app");
    }
    void TearDown() override {
        // The bundle path and the root are cleared before the folder is deleted, so nothing keeps
        // pointing into it.
        NSBundle::SetMainBundlePath("");
        MacSystem::SandboxSetRoot("");
        ASSERT_EQ(std::system(("rm -rf '" + m_root + "'").c_str()), 0);
    }
    std::string m_root;
};

// Position 6 is the last with a picture; 7 and -1 are the nearest values outside on either side.
// Each button is first checked to have a border, which shows that setSpeaker is what removes it.
TEST_F(AppControlsTest, SpeakerPositionsOutsideTheSevenOnlyTurnTheBorderOff) {
    struct Case {
        int32_t position;
        bool image;
    } cases[] = {{0, true}, {6, true}, {7, false}, {-1, false}};
    for (const Case& c : cases) {
        NSRef<CSpeakerButton> b = NSNew<CSpeakerButton>(NSMakeRect(0, 0, 20, 20));
        ASSERT_TRUE(b->isBordered());
        b->setSpeaker(c.position);
        EXPECT_FALSE(b->isBordered()) << c.position;
        EXPECT_EQ(b->OffImage() != nullptr, c.image) << c.position;
    }
    NSRef<CBigButton> big = NSNew<CBigButton>(NSMakeRect(0, 0, 20, 20));
    big->awakeFromNib();
    EXPECT_FALSE(big->isBordered());
    EXPECT_NE(big->ChosenImage(), nullptr);
}

// Both captions start at 10 points and y = 9 in a button 100 wide. "Communication" ends at 12
// points and y = 3, while "Music" keeps its size and height and only its x changes.
TEST_F(AppControlsTest, LongProfileCaptionsShrinkAndMoveShortOnesAreOnlyCentred) {
    NSRef<CProfileButton> comm = NSNew<CProfileButton>(NSMakeRect(0, 0, 100, 30));
    NSRef<NSTextField> commText = Caption("Communication", NSMakeRect(0, 9, 100, 14));
    comm->SetOutlet("m_text", commText);
    comm->awakeFromNib();
    comm->drawRect(comm->bounds());
    EXPECT_EQ(commText->font()->pointSize(), 12);
    EXPECT_EQ(commText->frame().origin.y, 3);

    NSRef<CProfileButton> music = NSNew<CProfileButton>(NSMakeRect(0, 0, 100, 30));
    NSRef<NSTextField> musicText = Caption("Music", NSMakeRect(0, 9, 100, 14));
    music->SetOutlet("m_text", musicText);
    music->awakeFromNib();
    music->drawRect(music->bounds());
    EXPECT_EQ(musicText->font()->pointSize(), 10);
    EXPECT_EQ(musicText->frame().origin.y, 9);
    NSRef<NSDictionary> attrs =
        NSDictionary::dictionaryWithEntries({{NSFontAttributeName, musicText->font()}});
    // Measured with the caption's own font and no width limit, so the text stays on one line and w
    // is its full width.
    const double w =
        NSStringBoundingRect(musicText->stringValue(), NSMakeSize(DBL_MAX, DBL_MAX), 0, attrs)
            .size.width;
    EXPECT_FLOAT_EQ(musicText->frame().origin.x, static_cast<float>((100 - w) * 0.5));
}

// The value stays 1 throughout, so the colour changes come from the enabled state and the pointer
// alone: red is 0.125 when on, 1.0 when disabled and 0.4 when disabled under the pointer.
TEST_F(AppControlsTest, AnOnButDisabledProfileButtonIsPlainOrHoverGrey) {
    NSRef<CProfileButton> b = NSNew<CProfileButton>(NSMakeRect(0, 0, 100, 30));
    NSRef<NSTextField> text = Caption("Gaming", NSMakeRect(0, 9, 100, 14));
    b->SetOutlet("m_text", text);
    b->awakeFromNib();
    ASSERT_EQ(b->TrackingAreas().size(), 1u);
    // 0x81 is NSTrackingMouseEnteredAndExited (0x01) with NSTrackingActiveAlways (0x80), so
    // hovering is tracked even when the window is not key.
    EXPECT_EQ(b->TrackingAreas()[0]->options(), 0x81u);
    b->setIntegerValue(1);
    b->drawRect(b->bounds());
    EXPECT_FLOAT_EQ(text->textColor()->redComponent(), 0.125);
    b->setEnabled(NO);
    b->drawRect(b->bounds());
    EXPECT_EQ(text->textColor()->redComponent(), 1.0);
    // No drawRect follows here or after mouseExited, so the handlers themselves must bring the
    // caption's colour up to date.
    b->mouseEntered(nullptr);
    EXPECT_TRUE(b->IsOver());
    EXPECT_FLOAT_EQ(text->textColor()->redComponent(), 0.4);
    b->mouseExited(nullptr);
    EXPECT_EQ(text->textColor()->redComponent(), 1.0);
}

// Disabling the slider hides the label's blurred copy and turns the text white; enabling it shows
// the blur and tints the text, with green at 0.78.
TEST_F(AppControlsTest, ASlidersCaptionIsLitWithItsEnabledStateAndCentredEvenWhenWider) {
    NSRef<NSWindow> window = NSNew<NSWindow>(NSMakeRect(0, 0, 300, 300));
    NSRef<CSlider> slider = NSNew<CSlider>(NSMakeRect(20, 40, 20, 150));
    window->contentView()->addSubview(slider);
    slider->awakeFromNib();
    ASSERT_NE(slider->ToolTip(), nullptr);
    EXPECT_EQ(slider->ToolTip()->Rect().origin.x, 7);
    NSRef<CTextLabel> label = NSNew<CTextLabel>(NSMakeRect(0, 0, 30, 20));
    // The label is only 30 wide, so centring this long text gives it a negative x. The two fields
    // start at different heights, 2 and 3, to show that the blur shares the text's x but keeps its
    // own y.
    NSRef<NSTextField> text = Caption("Front speakers wide", NSMakeRect(0, 2, 200, 14));
    NSRef<NSTextField> blur = Caption("Front speakers wide", NSMakeRect(0, 3, 200, 14));
    label->SetOutlet("m_text", text);
    label->SetOutlet("m_blur", blur);
    slider->setTextLabel(label);
    slider->setEnabled(NO);
    EXPECT_TRUE(blur->isHidden());
    EXPECT_EQ(text->textColor()->greenComponent(), 1.0);
    EXPECT_LT(text->frame().origin.x, 0);  // wider than the label
    EXPECT_EQ(text->frame().origin.x, blur->frame().origin.x);
    EXPECT_EQ(blur->frame().origin.y, 3);
    slider->setEnabled(YES);
    EXPECT_FALSE(blur->isHidden());
    EXPECT_FLOAT_EQ(text->textColor()->greenComponent(), 0.78);

    // A horizontal slider moves 14 points down and grows 14 taller.
    NSRef<CSlider> h = NSNew<CSlider>(NSMakeRect(20, 200, 150, 20));
    window->contentView()->addSubview(h);
    h->awakeFromNib();
    // The frame started at y = 200 and 20 high: 200 - 14 = 186 and 20 + 14 = 34, so the top edge
    // stays at 220.
    EXPECT_EQ(h->frame().origin.y, 186);
    EXPECT_EQ(h->frame().size.height, 34);
    // The tool tip's x offset is -7 here, against 7 for the vertical slider above.
    EXPECT_EQ(h->ToolTip()->Rect().origin.x, -7);
}

}  // namespace
