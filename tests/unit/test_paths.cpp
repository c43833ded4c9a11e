// Path helpers and the default unzip-to folder.
#include "tests/unit/support.h"

#include <stdlib.h>

class PathTest : public CoreTest {};

TEST_F(PathTest, AsciiLettersAreOnlyTheLatinAlphabet) {
    for (int c : {65, 90, 97, 122}) EXPECT_TRUE(is_ascii_letter(c)) << c;
    for (int c : {64, 91, 96, 123}) EXPECT_FALSE(is_ascii_letter(c)) << c;
    for (int c = 128; c < 256; ++c) EXPECT_FALSE(is_ascii_letter(c)) << c;
}

TEST_F(PathTest, StripTrailingSeparatorKeepsRoots) {
    struct Case {
        const char *before, *after;
        int result;
    } cases[] = {
        {"C:\\", "C:\\", 0},         {"\\", "\\", 0},
        {"\\\\", "\\\\", 0},         {"", "", 0},
        {"a\\", "a", 1},             {"C:\\TEMP\\", "C:\\TEMP", 1},
        {"\\\\srv\\share\\", "\\\\srv\\share", 1},
        {"C:\\TEMP\\\\", "C:\\TEMP\\", 1},
        {"C:\\TEMP", "C:\\TEMP", 0},
    };
    for (const Case &c : cases) {
        WCHAR path[64];
        set_text(path, c.before);
        EXPECT_EQ(strip_trailing_separator(path), c.result) << c.before;
        EXPECT_EQ(text_of(path), c.after) << c.before;
    }
}

// What an unzip-to folder names: a drive's root however it is written, no
// folder at all when it holds a double quote, else a folder.
TEST_F(PathTest, FolderKinds) {
    struct Case {
        const char *folder;
        FolderKind kind;
    } cases[] = {
        {"Q:", FOLDER_DRIVE_ROOT},         {"Q:\\", FOLDER_DRIVE_ROOT},
        {"\\", FOLDER_DRIVE_ROOT},       {"/", FOLDER_DRIVE_ROOT},
        {"Q:\\.", FOLDER_DRIVE_ROOT},     {"Q:\\a\\..", FOLDER_DRIVE_ROOT},
        {"\\a\\.\\..\\", FOLDER_DRIVE_ROOT}, {"Q:\\..\\..", FOLDER_DRIVE_ROOT},
        {"Q:\\\\", FOLDER_DRIVE_ROOT},        {"Q:.", FOLDER_DRIVE_ROOT},
        {"\\\\?\\Q:\\", FOLDER_DRIVE_ROOT},  {"\\\\.\\Q:\\", FOLDER_DRIVE_ROOT},
        {"//?/q:/x/..", FOLDER_DRIVE_ROOT},    {"\\\\server\\share", FOLDER_DRIVE_ROOT},
        {"\\\\server\\share\\a\\..\\", FOLDER_DRIVE_ROOT},
        {"\\\\?\\UNC\\server\\share\\", FOLDER_DRIVE_ROOT},
        {"\\\\?\\Volume{1b3c}\\", FOLDER_DRIVE_ROOT},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\", FOLDER_DRIVE_ROOT},
        {"\\\"Q:\\My Folder\\\"", FOLDER_HAS_QUOTE}, {"Q:\\My\" Folder", FOLDER_HAS_QUOTE},
        {"Q:\\a", FOLDER_ORDINARY},       {"Q:a", FOLDER_ORDINARY},
        {"\\a", FOLDER_ORDINARY},         {"Q:\\..\\a", FOLDER_ORDINARY},
        {"out", FOLDER_ORDINARY},          {".", FOLDER_ORDINARY},
        {"..", FOLDER_ORDINARY},           {"\\\\server\\share\\a", FOLDER_ORDINARY},
        {"\\\\?\\Q:\\a", FOLDER_ORDINARY},     {"\\\\?\\UNC\\server\\share\\a", FOLDER_ORDINARY},
        {"\\\\.\\Volume{1b3c}\\a", FOLDER_ORDINARY},
    };
    for (const Case &c : cases) {
        WCHAR folder[64];
        set_text(folder, c.folder);
        EXPECT_EQ(folder_kind(folder), c.kind) << c.folder;
    }
}

TEST_F(PathTest, AppendSeparatorAndFileNamePart) {
    struct Case {
        const char *before, *after;
    } cases[] = {{"", "\\"}, {"C:", "C:\\"}, {"a/", "a/"}, {"a", "a\\"}};
    for (const Case &c : cases) {
        WCHAR path[64];
        set_text(path, c.before);
        append_separator(path);
        EXPECT_EQ(text_of(path), c.after) << c.before;
    }
    struct Part {
        const char *path, *name;
    } parts[] = {{"name.txt", "name.txt"}, {"C:\\a/b\\c.txt", "c.txt"}, {"C:\\a\\", ""}};
    for (const Part &p : parts) {
        WCHAR path[64];
        set_text(path, p.path);
        EXPECT_EQ(text_of(file_name_part(path)), p.name) << p.path;
    }
}

// Paths are UTF-16 text: a character whose code-page form ends in the
// byte 0x5C (表 in code page 932) is no backslash, whatever the code page.
TEST_F(PathTest, CharacterWithA5CTrailByteIsNoSeparator) {
    host_set_code_page(932);
    WCHAR path[16];
    set_text(path, "C:\\dir\\\xE8\xA1\xA8");
    EXPECT_EQ(find_last_separator(path), path + 6);
    EXPECT_EQ(strip_trailing_separator(path), 0);
    append_separator(path);
    EXPECT_EQ(text_of(path), "C:\\dir\\\xE8\xA1\xA8\\");
}

TEST_F(PathTest, FindPathReportsFoldersThroughTheFlag) {
    write_file(path("file"), "x");
    DWORD flag = 7;
    WCHAR wide[PATH_ROOM];
    set_text(wide, path("missing"));
    EXPECT_EQ(find_path(wide, &flag), 1);
    EXPECT_EQ(flag, 7u);
    set_text(wide, path("file"));
    EXPECT_EQ(find_path(wide, &flag), 0);
    EXPECT_EQ(flag, 7u);
    set_text(wide, scratch);
    EXPECT_EQ(find_path(wide, &flag), 0);
    EXPECT_EQ(flag, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
}

// The default folder: TMP, then TEMP, then the Windows folder's TEMP.
class DefaultFolderTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        saved_tmp = getenv("TMP") ? getenv("TMP") : "";
        saved_temp = getenv("TEMP") ? getenv("TEMP") : "";
        unsetenv("TMP");
        unsetenv("TEMP");
        host_set_windows_folder(path("windows"));
        shell(scratch, "mkdir windows");
    }
    void TearDown() override {
        restore("TMP", saved_tmp);
        restore("TEMP", saved_temp);
        CoreTest::TearDown();
    }
    static void restore(const char *name, const std::string &value) {
        if (value.empty()) unsetenv(name);
        else setenv(name, value.c_str(), 1);
    }
    std::string chosen() {
        WCHAR out[PATH_ROOM];
        set_text(out, "unchanged");
        if (!default_temp_folder(out)) return "none:" + text_of(out);
        return text_of(out);
    }
    std::string saved_tmp, saved_temp;
};

TEST_F(DefaultFolderTest, EnvironmentWinsInOrder) {
    setenv("TEMP", "D:\\temp\\", 1);
    EXPECT_EQ(chosen(), "D:\\temp");
    setenv("TMP", "X:\\does-not-exist", 1);
    EXPECT_EQ(chosen(), "X:\\does-not-exist");
    setenv("TMP", "C:\\", 1);
    EXPECT_EQ(chosen(), "C:\\");
    setenv("TMP", std::string(261, 'a').c_str(), 1);
    EXPECT_EQ(chosen(), "D:\\temp");
}

TEST_F(DefaultFolderTest, WindowsTempIsCreatedOrRefusedWhenAFile) {
    EXPECT_EQ(chosen(), path("windows") + "\\TEMP");
    EXPECT_TRUE(exists(path("windows/TEMP")));
    shell(scratch, "rmdir windows/TEMP && touch windows/TEMP");
    EXPECT_EQ(chosen(), "none:unchanged");
}

// The run command's program is found among the entries as Windows
// compares names: non-ASCII letters in any case, but the Georgian small
// and capital letters, which Windows' case table does not pair, apart.
TEST_F(PathTest, RunProgramMatchesNamesAsWindowsCompares) {
    struct Case {
        const char *command, *entry;
        bool same;
    } cases[] = {
        {"Setup.exe", "SETUP.EXE", true},
        {"\xC3\xA9t\xC3\xA9.exe", "\xC3\x89T\xC3\x89.EXE", true},
        {"\xD0\xBF\xD1\x83\xD1\x81\xD0\xBA.exe", "\xD0\x9F\xD0\xA3\xD0\xA1\xD0\x9A.exe", true},
        {"\xE1\x83\x90.exe", "\xE1\xB2\x90.exe", false},
        {"a.exe", "b.exe", false},
    };
    sfx_config.flags |= SFX_UTF8_TEXTS;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        lstrcpyA(g.run_command, c.command);
        begin_run_program_check();
        std::u16string entry = host_utf16(c.entry);
        EXPECT_EQ(names_run_program((const WCHAR *)entry.c_str()), c.same);
    }
    sfx_config.flags &= ~SFX_UTF8_TEXTS;
    g.run_command[0] = 0;
}
