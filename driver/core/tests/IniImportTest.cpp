// The INI import into "Settings", over a sandboxed system folder and an in-memory registry.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <portcls.h>

#include "driver/core/config/IniImport.h"
#include "driver/core/kernel/RegistryAccess.h"
#include "platform/wdk/tests/SandboxFolder.h"

namespace {

// The class key that the simulated device node points to. Read builds its path from the same
// constant, so it looks in the key the import writes to; the two must stay the same string.
constexpr const char16_t* kIniDriverKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
    u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0007";

// Present stays false when either the key or the value is missing, so a test can tell an absent
// value from one stored with no bytes.
struct StoredValue {
    bool Present = false;
    ULONG Type = 0;
    std::vector<unsigned char> Bytes;
};

// Lowest byte first, the order in which a stored ULONG lies in the registry bytes: 0x00010000
// becomes 00 00 01 00.
std::vector<unsigned char> Le32(ULONG v) {
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

// Each test gets its own sandbox folder, an in-memory registry and a device that leads to the
// driver key. A typical test writes a file, optionally stores a version or module name, runs the
// import and looks at the result with Read. The checks in TearDown then apply to whatever the test
// did, including its failing paths.
class IniImport : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        HxSetSystemRoot(root_.Path());
        // Lower case here and upper case in the file from WriteIni, so a mapping is found only if
        // the comparison ignores case.
        node_.HardwareId = u"usb\\vid_0001&pid_0002";
        node_.DriverKeyPath = kIniDriverKey;
        node_.DeviceKeyPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\USB\\Y\\1";
        device_.HxNode = &node_;
        // Both baselines are taken last, so that TearDown measures only what happened after the
        // set-up.
        handles_ = HxOpenHandles();
        mark_ = HxPoolMark();
    }
    void TearDown() override {
        EXPECT_EQ(HxOpenHandles(), handles_);
        EXPECT_TRUE(HxPoolOutstanding(mark_).empty()) << "pool left by the import";
        // The system root is set through a global call and would otherwise outlive this fixture
        // and its folder.
        HxSetSystemRoot("");
    }

    // A file with the given version and a mapping of this device to "Dev", then the body.
    void WriteIni(const std::string& body, const std::string& version = "5",
                  const std::string& name = "TERVEL_HX70.INI") {
        // The version is inserted as text, so a test can give it in decimal or hex. The mapping
        // line ends in a comment that must not become part of the section name. The body follows
        // directly, so it has to open with its own section header.
        root_.Write(name, "[VERSION]\r\nVersion = " + version +
                              "\r\n[CORVANE]\r\nUSB\\VID_0001&PID_0002 = Dev ; headset\r\n" + body);
    }
    // Looks under "Settings", or one subkey below it, with direct Zw calls, so the result does not
    // depend on the registry helper that the import may share. The handle is closed before
    // returning because TearDown compares the handle count.
    StoredValue Read(const char16_t* name, const char16_t* subKey = nullptr) {
        std::u16string path = std::u16string(kIniDriverKey) + u"\\Settings";
        if (subKey) {
            path += u"\\";
            path += subKey;
        }
        StoredValue out;
        UNICODE_STRING u, v;
        RtlInitUnicodeString(&u, path.c_str());
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        HANDLE h = nullptr;
        if (!NT_SUCCESS(ZwOpenKey(&h, KEY_READ, &oa)))
            return out;
        // Aligned because the bytes are read through a structure pointer below. The size includes
        // the structure's header; a value too large for the rest makes the query fail and is
        // reported as absent.
        alignas(8) unsigned char buffer[2048];
        ULONG result = 0;
        RtlInitUnicodeString(&v, name);
        if (NT_SUCCESS(ZwQueryValueKey(h, &v, KeyValuePartialInformation, buffer, sizeof buffer,
                                       &result))) {
            auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
            out.Present = true;
            out.Type = info->Type;
            out.Bytes.assign(info->Data, info->Data + info->DataLength);
        }
        ZwClose(h);
        return out;
    }
    // Stored as four binary bytes from a signed LONG, so that a test can also place a negative
    // version.
    void StoreVersion(LONG version) {
        ASSERT_EQ(RegistryValueAccess(&device_, RegistryWrite, nullptr, u"IniVersion", REG_BINARY,
                                      &version, sizeof version),
                  STATUS_SUCCESS);
    }
    // The byte count includes the terminator: "CUSTOM.INI" has 10 characters and is stored as 22
    // bytes. The cast is needed because one parameter serves as both source and destination of the
    // access function.
    void StoreModuleName(const std::u16string& name) {
        ASSERT_EQ(RegistryValueAccess(&device_, RegistryWrite, nullptr, u"ModuleName", REG_SZ,
                                      const_cast<char16_t*>(name.c_str()),
                                      static_cast<ULONG>((name.size() + 1) * 2)),
                  STATUS_SUCCESS);
    }

    SandboxFolder root_;
    HxDeviceNode node_;
    DEVICE_OBJECT device_{};
    size_t handles_ = 0;
    ULONG mark_ = 0;
};

TEST_F(IniImport, KeyLinesBecomeValuesOfTheirTypes) {
    // The first section belongs to another name and sets EqEnable to 9; finding 1 afterwards shows
    // that only the mapped section was used. The Name line adds leading blanks, a tab and a
    // trailing comment, none of which may reach the value.
    WriteIni(
        "[Other]\r\nEqEnable = 9\r\n"
        "[Dev]\r\n"
        "EqEnable = 1\r\n"
        "Pattern = 0x01, 0x02\r\n"
        "  Name\t= Studio ; comment\r\n"
        "Gain = 0x00010000\r\n"
        "Mixed = 0x7f 258\r\n"
        "Wrap = 4294967297\r\n");
    // The table below fixes the encoding. Text becomes REG_SZ without a terminator, so "Studio"
    // takes 12 bytes. In Mixed, 0x7f gives one byte and decimal 258 gives the four bytes 02 01 00
    // 00, five in all. Wrap is 2^32 + 1 and keeps only its low 32 bits, which is 1.
    ASSERT_EQ(ImportIniSettings(&device_), STATUS_SUCCESS);
    struct Case {
        const char16_t* Name;
        ULONG Type;
        std::vector<unsigned char> Bytes;
    } cases[] = {
        {u"EqEnable", REG_BINARY, {1, 0, 0, 0}},
        {u"Pattern", REG_BINARY, {1, 2}},
        {u"Name", REG_SZ, {'S', 0, 't', 0, 'u', 0, 'd', 0, 'i', 0, 'o', 0}},
        {u"Gain", REG_BINARY, Le32(0x00010000)},
        {u"Mixed", REG_BINARY, {0x7F, 2, 1, 0, 0}},
        {u"Wrap", REG_BINARY, Le32(1)},
    };
    for (const Case& c : cases) {
        StoredValue v = Read(c.Name);
        // Narrows the first four characters for the message; every name in the table has at least
        // four.
        ASSERT_TRUE(v.Present) << std::string(c.Name, c.Name + 4);
        EXPECT_EQ(v.Type, c.Type);
        EXPECT_EQ(v.Bytes, c.Bytes);
    }
    // A finished import records the file's version, which later runs compare against.
    EXPECT_EQ(Read(u"IniVersion").Bytes, Le32(5));
}

TEST_F(IniImport, VersionDecidesWhetherTheFileIsImported) {
    WriteIni("[Dev]\r\nEqEnable = 1\r\n", "5");
    StoreVersion(5);
    ImportIniSettings(&device_);
    EXPECT_FALSE(Read(u"EqEnable").Present) << "an equal version is not imported again";

    StoreVersion(-1);  // compared signed: below the file's version
    ImportIniSettings(&device_);
    EXPECT_TRUE(Read(u"EqEnable").Present);
    // The stored -1 has been replaced by 5; the next step relies on that.
    EXPECT_EQ(Read(u"IniVersion").Bytes, Le32(5));

    WriteIni("[Dev]\r\nEqEnable = 2\r\n", "0x80000000");  // negative: older than 5
    // Read as signed, 0x80000000 is -2147483648 and lies below the stored 5, so the new value 2
    // must not replace the 1.
    ImportIniSettings(&device_);
    EXPECT_EQ(Read(u"EqEnable").Bytes, Le32(1));
}

TEST_F(IniImport, SectionsEndAtHeadersAndNonKeyLines) {
    WriteIni(
        "[Dev:Unit1]\r\nLevel = 3\r\n"
        "[Dev]\r\nA = 1\r\n; a comment\r\nB = 2\r\n"
        "[Dev]\r\nC = 3\r\n\r\nD = 4\r\n"
        "[Dev]\r\nE = 0xZZ\r\nF = 6\r\n"
        "[DevX]\r\nG = 7\r\n"
        "[Dev:" +
        std::string(80, 'k') + "]\r\nH = 8\r\n[Dev]\r\n" + std::string(80, 'K') +
        " = 1\r\nI = 9\r\n");
    ImportIniSettings(&device_);
    EXPECT_EQ(Read(u"Level", u"Unit1").Bytes, Le32(3));
    // The part after the colon names a subkey, so Level must not appear in "Settings" itself.
    EXPECT_FALSE(Read(u"Level").Present);
    for (const char16_t* present : {u"A", u"C"})
        EXPECT_TRUE(Read(present).Present);
    for (const char16_t* absent : {u"B", u"D", u"E", u"F", u"G", u"H", u"I"})
        EXPECT_FALSE(Read(absent).Present) << static_cast<char>(absent[0]);
}

TEST_F(IniImport, FilesThatImportNothing) {
    struct Case {
        const char* What;
        std::string Content;
    } cases[] = {
        {"unmapped hardware id",
         "[VERSION]\r\nV = 9\r\n[CORVANE]\r\nUSB\\VID_0001&PID_0003 = Dev\r\n[Dev]\r\nA = 1\r\n"},
        {"line feeds only",
         "[VERSION]\nV = 9\n[CORVANE]\nUSB\\VID_0001&PID_0002 = Dev\n[Dev]\n"
         "A = 1\n"},
        {"mapped name too long",
         "[VERSION]\r\nV = 9\r\n[CORVANE]\r\nUSB\\VID_0001&PID_0002 = " + std::string(50, 'n') +
             "\r\n[" + std::string(50, 'n') + "]\r\nA = 1\r\n"},
        {"no version", "[CORVANE]\r\nUSB\\VID_0001&PID_0002 = Dev\r\n[Dev]\r\nA = 1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // A new registry for each case, so nothing stored by an earlier case can affect the next
        // one.
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        // Serves as a marker: if IniVersion is still 3 afterwards, the import did not record a
        // version either, although it reports success.
        StoreVersion(3);
        root_.Write("TERVEL_HX70.INI", c.Content);
        EXPECT_EQ(ImportIniSettings(&device_), STATUS_SUCCESS);
        EXPECT_FALSE(Read(u"A").Present);
        EXPECT_EQ(Read(u"IniVersion").Bytes, Le32(3));
    }
}

TEST_F(IniImport, LongLinesAreCutIntoPieces) {
    // A line of 4104 characters: its first 4096 hold a text beyond the value limit, so the
    // section ends there; the rest is a line of its own outside any device section.
    std::string longLine = "Long = " + std::string(4089, 'a') + "Tail = 5";
    // A first piece of exactly 4096 characters that is a key line, then a second key line.
    std::string cutLine = "P = 1" + std::string(4091, ' ') + "Cut = 7";
    // "Long = " and 4089 letters make 4096 characters, so "Tail = 5" becomes the next piece. "P =
    // 1" and 4091 blanks also make 4096, and "Cut = 7" follows. The second [Dev] header is needed
    // because the section has already ended at the Long piece, which also loses B.
    WriteIni("[Dev]\r\nA = 1\r\n" + longLine + "\r\nB = 2\r\n[Dev]\r\n" + cutLine + "\r\n");
    ImportIniSettings(&device_);
    EXPECT_TRUE(Read(u"A").Present);
    for (const char16_t* absent : {u"Long", u"Tail", u"B"})
        EXPECT_FALSE(Read(absent).Present);
    // The blanks that pad the first piece are not part of the value.
    EXPECT_EQ(Read(u"P").Bytes, Le32(1));
    // The first piece was a valid key line, so the section is still open for the second.
    EXPECT_EQ(Read(u"Cut").Bytes, Le32(7));
}

TEST_F(IniImport, ModuleNameChoosesTheFileInsideTheSystemFolder) {
    WriteIni("[Dev]\r\nA = 1\r\n", "5", "custom.ini");
    // Differs from the file's name only in case, and the file must still be found.
    StoreModuleName(u"CUSTOM.INI");
    ImportIniSettings(&device_);
    EXPECT_TRUE(Read(u"A").Present);

    // The longest name that fits the path.
    ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
    // 33 characters and ".ini", written in place (g++ 12 at -O2 misreads the sums).
    std::string longName(37, 'c');
    std::u16string longWide(37, u'c');
    // Overwrites positions 33 to 36 with the extension, which keeps both strings at 37 characters.
    for (size_t i = 0; i < 4; ++i) {
        longName[33 + i] = ".ini"[i];
        longWide[33 + i] = u".ini"[i];
    }
    WriteIni("[Dev]\r\nA = 1\r\n", "5", longName);
    StoreModuleName(longWide);
    ImportIniSettings(&device_);
    EXPECT_TRUE(Read(u"A").Present);

    // Too long at 60, two names with a backslash that could lead out of the folder or into a
    // subfolder, and 38 characters, one more than the longest accepted name.
    for (const std::u16string& bad : {std::u16string(60, u'm'), std::u16string(u"..\\custom.ini"),
                                      std::u16string(u"a\\b"), std::u16string(38, u'c')}) {
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        // No file with the default name is written in this test, so a fallback to that name would
        // find nothing to import.
        WriteIni("[Dev]\r\nA = 1\r\n", "5", "custom.ini");
        StoreModuleName(bad);
        EXPECT_EQ(ImportIniSettings(&device_), STATUS_SUCCESS);
        EXPECT_FALSE(Read(u"A").Present);
    }
}

TEST_F(IniImport, OnlyTheContextAllocationFailsTheImport) {
    WriteIni("[Dev]\r\nA = 1\r\n");
    // The two tags separate the allocations: failing this one is reported to the caller, while
    // failing the " INI" one below gives success with nothing imported.
    HxPoolFailTag(HX_TAG("PINI"));
    EXPECT_EQ(ImportIniSettings(&device_), STATUS_INSUFFICIENT_RESOURCES);
    HxPoolFailNone();
    HxPoolFailTag(HX_TAG(" INI"));
    EXPECT_EQ(ImportIniSettings(&device_), STATUS_SUCCESS);
    HxPoolFailNone();
    EXPECT_FALSE(Read(u"A").Present);
    // This run can import only because the previous one left no version behind; a stored 5 would
    // equal the file's 5 and stop it.
    EXPECT_EQ(ImportIniSettings(&device_), STATUS_SUCCESS);
    EXPECT_TRUE(Read(u"A").Present);
}

}  // namespace
