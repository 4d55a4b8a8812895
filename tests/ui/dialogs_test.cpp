// Native dialogs: a stand-in zenity/kdialog on PATH records the arguments it
// gets and answers like the real tool, so no desktop is needed.
#include "ui/dialogs.h"
#include "app/util.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the file, folder, prompt and colour dialogs against a fake command line tool, checking the
// arguments it receives and how its output and exit status become results. Each test gets a fresh
// folder placed first on PATH; tool() writes the script and its answer, the dialog call runs it,
// and args() reads back what it was given. Each run overwrites the recorded arguments, so args()
// has to be read before the next dialog call. PATH belongs to the whole process, so the old value
// is put back afterwards.
class Dialogs : public ::testing::Test {
  protected:
    std::string dir, oldpath;
    void SetUp() override {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters
        // in place.
        char tmpl[] = "/tmp/orbelune_dlg_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        const char* p = getenv("PATH");
        oldpath = p ? p : "";
        setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", oldpath.c_str(), 1);
        std::string cmd = dir;
        // rmdir removes only an empty folder, so a test that creates another file must add its
        // name here. Names that were not created just make unlink fail, which is ignored.
        for (const char* n : {"/zenity", "/kdialog", "/args", "/answer", "/status"}) unlink((dir + n).c_str());
        rmdir(dir.c_str());
    }
    // A tool that writes one argument per line to "args" and prints "answer".
    void tool(const char* name, const std::string& answer, int status = 0) {
        std::string path = dir + "/" + name;
        std::ofstream f(path);
        // "$@" in quotes keeps an argument with spaces whole. cat is called by its full path so
        // that the script still works when PATH holds only the test folder.
        f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir << "/args'\n"
          << "/bin/cat '" << dir << "/answer'\nexit " << status << "\n";
        // Closed before use: the buffered text must reach the file, and Linux refuses to execute a
        // file that is still open for writing.
        f.close();
        chmod(path.c_str(), 0755);
        std::ofstream(dir + "/answer") << answer;
    }
    std::vector<std::string> args() {
        std::ifstream f(dir + "/args");
        std::vector<std::string> out;
        std::string line;
        while (std::getline(f, line)) out.push_back(line);
        return out;
    }
};

TEST_F(Dialogs, ZenityFileDialogs) {
    tool("zenity", "/tmp/my game.tap\n");
    ASSERT_STREQ(dialog_tool(), "zenity");
    const char* got = app_loadfile("/games");
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "/tmp/my game.tap");
    auto a = args();
    ASSERT_GE(a.size(), 3u);
    EXPECT_EQ(a[0], "--file-selection");
    // The folder gains a trailing slash, which makes zenity open it instead of taking "games" as a
    // file name.
    EXPECT_NE(std::find(a.begin(), a.end(), "--filename=/games/"), a.end());
    EXPECT_NE(std::find(a.begin(), a.end(), "--file-filter=*.*"), a.end());

    EXPECT_NE(app_savefile(), nullptr);
    a = args();
    EXPECT_NE(std::find(a.begin(), a.end(), "--save"), a.end());

    EXPECT_NE(app_selectfolder("Pick $(rm -rf /)", nullptr), nullptr);
    a = args();
    EXPECT_NE(std::find(a.begin(), a.end(), "--directory"), a.end());
    // texts reach the tool as they are, never through a shell
    EXPECT_NE(std::find(a.begin(), a.end(), "--title=Pick $(rm -rf /)"), a.end());
}

TEST_F(Dialogs, CancelGivesNull) {
    tool("zenity", "", 1);
    EXPECT_EQ(app_loadfile(nullptr), nullptr);
    EXPECT_EQ(dialog_prompt("t", "x", "d"), nullptr);
    Pixel c = 0x11223344;
    EXPECT_FALSE(app_choosecolor("c", &c));
    // A cancelled choice must leave the caller's colour as it was.
    EXPECT_EQ(c, 0x11223344u);
    tool("zenity", "", 0);   // confirmed but empty
    EXPECT_EQ(app_loadfile(nullptr), nullptr);
}

TEST_F(Dialogs, PromptAndColour) {
    tool("zenity", std::string(300, 'y') + "\n");
    const char* p = dialog_prompt("Title", "Type \"it\"; `now`", "def'ault");
    ASSERT_NE(p, nullptr);
    // The 300 characters typed are cut to 255.
    EXPECT_EQ(strlen(p), 255u);
    auto a = args();
    EXPECT_NE(std::find(a.begin(), a.end(), "--text=Type \"it\"; `now`"), a.end());
    EXPECT_NE(std::find(a.begin(), a.end(), "--entry-text=def'ault"), a.end());

    tool("zenity", "rgb(1,2,3)\n");
    Pixel c = 0x80FFFFFF;
    ASSERT_TRUE(app_choosecolor("Colour", &c));
    // Red is the lowest byte, so rgb(1,2,3) becomes 0x030201; the alpha 0x80 comes from the colour
    // passed in.
    EXPECT_EQ(c, 0x80030201u);
    a = args();
    EXPECT_NE(std::find(a.begin(), a.end(), "--color=rgb(255,255,255)"), a.end());
    tool("zenity", "nonsense\n");
    EXPECT_FALSE(app_choosecolor("Colour", &c));
}

TEST_F(Dialogs, KdialogWhenZenityIsMissing) {
    if (access("/usr/bin/zenity", X_OK) == 0 || access("/bin/zenity", X_OK) == 0) {
        // the system zenity would win; hide it by leaving only our folder on PATH
        setenv("PATH", dir.c_str(), 1);
    }
    tool("kdialog", "#0a0b0c\n");
    // Earlier tests in the same process found zenity, so the tool has to be looked up again, not
    // remembered.
    ASSERT_STREQ(dialog_tool(), "kdialog");
    Pixel c = 0xFF000000;
    ASSERT_TRUE(app_choosecolor("Colour", &c));
    EXPECT_EQ(c, 0xFF0C0B0Au);
    auto a = args();
    EXPECT_NE(std::find(a.begin(), a.end(), "--getcolor"), a.end());
    // Only the answer changes; the kdialog script stays in place and prints the new text.
    std::ofstream(dir + "/answer") << "/x/y.z80\n";
    EXPECT_STREQ(app_loadfile("/x"), "/x/y.z80");
    a = args();
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(a[0], "--getopenfilename");
    EXPECT_EQ(a[1], "/x/");
}

}  // namespace
