/*
 * Checks the registry calls of programs against values written through the kernel calls, through
 * the same program calls, and against values expected to be present from the start. The first test
 * writes with ZwSetValueKey and reads with RegQueryValueExW, so both interfaces must reach one
 * store. The others follow a key from creation to deletion and look at one key through two roots.
 * Sizes are in bytes for value data but in characters for names, and they are both input and
 * output, so they are set again before calls that depend on them.
 */
#include <windows.h>
#include <wdk/zw.h>

#include "platform/wdk/RegistryStore.h"
#include "platform/win32/tests/Win32Fixture.h"

namespace {

class Win32RegistryTest : public Win32Test {};

TEST_F(Win32RegistryTest, ProgramReadsWhatTheDriverWrote) {
    HANDLE k;
    ASSERT_EQ(hx::wdk::CreateKeyPath(u"\\Registry\\Machine\\Software\\Tervel\\HX70", KEY_ALL_ACCESS, &k),
              STATUS_SUCCESS);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"InstallDir");
    const char16_t value[] = u"C:\\Program Files\\Tervel";
    // sizeof includes the terminator: 23 characters and the zero make 24 * 2 = 48 bytes, the size
    // the reads below must report.
    ASSERT_EQ(ZwSetValueKey(k, &name, 0, REG_SZ, const_cast<char16_t*>(value), sizeof value),
              STATUS_SUCCESS);
    ZwClose(k);

    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\TERVEL\\hx70", 0,
                            KEY_READ | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // With a null buffer the call succeeds and gives just the type and size. The names differ in
    // case from those written, and must still match.
    ASSERT_EQ(RegQueryValueExW(key, u"installdir", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(size, sizeof value);
    BYTE small[10];
    size = sizeof small;
    // A buffer that is too small gives ERROR_MORE_DATA, and size changes from the 10 bytes offered
    // to the 48 needed.
    EXPECT_EQ(RegQueryValueExW(key, u"InstallDir", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof value);
    WCHAR out[64] = {};
    size = sizeof out;
    ASSERT_EQ(RegQueryValueExW(key, u"InstallDir", nullptr, &type, reinterpret_cast<BYTE*>(out), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(out), value);
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    HKEY same;
    // A null subkey opens the same key again as a separate handle with its own access rights, so
    // it is closed on its own and key stays usable.
    ASSERT_EQ(RegOpenKeyExW(key, nullptr, 0, KEY_READ, &same), ERROR_SUCCESS);
    size = 0;
    EXPECT_EQ(RegQueryValueExW(same, u"InstallDir", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof value);
    EXPECT_EQ(RegSetValueExW(same, u"x", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"y"), 4),
              ERROR_ACCESS_DENIED);  // opened for reading
    RegCloseKey(same);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Nowhere", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(Win32RegistryTest, WritesEnumeratesAndTerminates) {
    HKEY key;
    DWORD disposition = 0;
    // Creates the missing parents too: Software\Tervel\Control is opened below without having been
    // created by itself.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Tervel\\Control\\Window", 0, nullptr,
                              0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    const DWORD x = 640;
    ASSERT_EQ(RegSetValueExW(key, u"Left", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&x), 4),
              ERROR_SUCCESS);
    // A string stored without its terminator comes back terminated only from RegGetValueW.
    const char16_t skin[] = {u'B', u'l', u'u', u'e'};
    ASSERT_EQ(RegSetValueExW(key, u"Skin", 0, REG_SZ, reinterpret_cast<const BYTE*>(skin), 8),
              ERROR_SUCCESS);
    WCHAR text[16];
    DWORD size = sizeof text;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Tervel\\Control\\Window", u"Skin",
                           RRF_RT_REG_SZ, nullptr, text, &size),
              ERROR_SUCCESS);
    // Four characters are stored as 8 bytes, and RegGetValueW adds the missing terminator, so it
    // reports (4 + 1) * 2 = 10.
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::u16string(text), u"Blue");
    // Room for the stored bytes but not for the added terminator, so the call must refuse and
    // report 10 again.
    size = 8;
    EXPECT_EQ(RegGetValueW(key, nullptr, u"Skin", RRF_RT_REG_SZ, nullptr, text, &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);
    DWORD left = 0;
    size = sizeof left;
    EXPECT_EQ(RegGetValueW(key, nullptr, u"Left", RRF_RT_REG_SZ, nullptr, &left, &size),
              ERROR_UNSUPPORTED_TYPE);
    size = sizeof left;
    ASSERT_EQ(RegGetValueW(key, nullptr, u"Left", RRF_RT_DWORD, nullptr, &left, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(left, 640u);

    WCHAR name[32];
    DWORD chars = 32, type = 0;
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        // On input chars is the room including the terminator, on output the length without it.
        // Left unset, it would shrink to the last name's length and the next name would not fit.
        chars = 32;
        LSTATUS e = RegEnumValueW(key, i, name, &chars, nullptr, &type, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(e, ERROR_SUCCESS);
        names.emplace_back(name, chars);
    }
    EXPECT_EQ(names.size(), 2u);
    // Both value names have four characters, so two are too few whichever one comes at index 0.
    chars = 2;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    ASSERT_EQ(RegDeleteValueW(key, u"Left"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"Left"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);

    HKEY parent;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tervel\\Control", 0, KEY_READ, &parent),
              ERROR_SUCCESS);
    chars = 32;
    ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Window");
    chars = 32;
    EXPECT_EQ(RegEnumKeyExW(parent, 1, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    // The parent was opened with KEY_READ, and the deletion must still succeed: it does not depend
    // on the rights of that handle.
    EXPECT_EQ(RegDeleteKeyW(parent, u"Window"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(parent, u"Window", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    RegCloseKey(parent);
}

TEST_F(Win32RegistryTest, ClassesRootAndTheSeededMachine) {
    HKEY key;
    // Written under the machine's Software\Classes and read back below through HKEY_CLASSES_ROOT,
    // which must show the same key, again without regard to case.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{X}", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char16_t server[] = u"Cfglink.dll";
    // A null value name sets the key's default value, which the read below also asks for with
    // null.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server), sizeof server);
    RegCloseKey(key);
    WCHAR text[64];
    DWORD size = sizeof text;
    ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, u"clsid\\{x}", nullptr, RRF_RT_REG_SZ, nullptr, text,
                           &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"Cfglink.dll");

    size = sizeof text;
    // The test has not written this value or the font substitute below; both must already be
    // there.
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE,
                           u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                           u"Common AppData", RRF_RT_REG_SZ, nullptr, text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"C:\\ProgramData");
    // Read into 100 bytes, as the skin's font code does.
    BYTE font[100];
    size = sizeof font;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            u"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type;
    ASSERT_EQ(RegQueryValueExW(key, u"MS Shell Dlg 2", nullptr, &type, font, &size), ERROR_SUCCESS);
    // RegQueryValueExW adds no terminator, so making a string from the pointer relies on the
    // stored value having one.
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(font)), u"Tahoma");
    RegCloseKey(key);
}

}  // namespace
