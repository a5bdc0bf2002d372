/*
 * Checks the zenfo-make command line in this process: ParseMakeOptions is compared field by field
 * with expected MakeOptions, and RunZenfoMake runs on temporary folders of generated photos while
 * its output and error streams are captured. The tests cover option parsing and bad usage (exit
 * status 2) and the locale that picks English or Japanese text. They also cover progress and
 * failure messages (status 1, album left as it was) and the copies kept under XDG_CACHE_HOME.
 * Last, they check that control characters and bytes that are not UTF-8 are escaped before any
 * name reaches the terminal.
 */
#include "cli/zenfo_make.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "album/pages/text.h"
#include "album/picture/picture.h"
#include "album/run/memory_budget.h"
#include "cli/make_options.h"
#include "cli/terminal_text.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/jpeg_maker.h"
#include "support/nothing_lost.h"
#include "support/scoped_env.h"
#include "support/settings_print.h"
#include "support/temp_dir.h"

namespace zenfo {

// Lets gtest print a whole MakeOptions when an EXPECT_EQ on two of them fails; it prints the
// settings through their own PrintTo, then each option field, with After as its integer value.
void PrintTo(const MakeOptions& o, std::ostream* os) {
    PrintTo(o.Settings, os);
    *os << " ScreenWidthGiven " << o.ScreenWidthGiven << ", After " << static_cast<int>(o.After)
        << ", Quiet " << o.Quiet << ", UseCache " << o.UseCache << ", Jobs " << o.Jobs
        << ", MemoryLimit " << o.MemoryLimit << ", Help " << o.Help << ", Version " << o.Version
        << ", Target \"" << o.Target << "\"";
}

namespace {

using test::Exists;
using test::TempDir;

struct Result {
    int status;
    std::string out;
    std::string err;
};

// Runs the command in this process, capturing what it writes to standard output and standard
// error, so that a test reads the exit status and both texts together.
Result Make(std::vector<std::string> args) {
    std::ostringstream out, err;
    int status = RunZenfoMake(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(MakeOptions, MapsEveryOptionOntoTheSettings) {
    // What "dir" alone gives: the window's defaults, the cores and half of the memory.
    MakeOptions defaults;
    defaults.Target = "dir";
    // hardware_concurrency may report 0 when the count is unknown, so it is clamped to
    // 1..kMaxJobs: 0 becomes 1, and a count above kMaxJobs becomes kMaxJobs.
    defaults.Jobs =
        static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, unsigned{kMaxJobs}));
    defaults.MemoryLimit = DefaultMemoryLimit();
    // Each row: options before "dir", and what they change of the defaults.
    const struct {
        std::vector<std::string> args;
        // Applies to a copy of the defaults the fields that the row's arguments should set.
        std::function<void(MakeOptions&)> change;
    } rows[] = {
        {{}, [](MakeOptions&) {}},
        {{"--title", "旅"}, [](MakeOptions& o) { o.Settings.Title = "旅"; }},
        {{"--description", "a", "--description", ""},
         [](MakeOptions& o) {
             // Each --description adds one line, so a repeated option builds the list in order and
             // an empty argument stays as an empty line.
             o.Settings.DescriptionLines = {"a", ""};
         }},
        {{"--prefix", "p"}, [](MakeOptions& o) { o.Settings.NamePrefix = "p"; }},
        {{"--thumb", "small"}, [](MakeOptions& o) { o.Settings.ThumbSize = SizeChoice::Small; }},
        {{"--body", "large"}, [](MakeOptions& o) { o.Settings.BodySize = SizeChoice::Large; }},
        {{"--thumb-depth", "8"},
         [](MakeOptions& o) { o.Settings.ThumbDepth = DepthChoice::Depth8; }},
        {{"--body-depth", "24"},
         [](MakeOptions& o) { o.Settings.BodyDepth = DepthChoice::Depth24; }},
        {{"--show-names"}, [](MakeOptions& o) { o.Settings.ShowNames = true; }},
        {{"--link", "created"},
         [](MakeOptions& o) { o.Settings.LinkTarget = LinkChoice::CreatedFile; }},
        {{"--screen-width", "800"},
         [](MakeOptions& o) {
             o.Settings.ScreenWidth = 800;
             // ScreenWidthGiven records that the width came from the command line, beside the
             // value itself.
             o.ScreenWidthGiven = true;
         }},
        {{"--after", "slideshow"}, [](MakeOptions& o) { o.After = AfterMake::Slideshow; }},
        {{"--after", "open"}, [](MakeOptions& o) { o.After = AfterMake::Open; }},
        {{"--quiet"}, [](MakeOptions& o) { o.Quiet = true; }},
        {{"--no-cache"}, [](MakeOptions& o) { o.UseCache = false; }},
        {{"--jobs", "3"}, [](MakeOptions& o) { o.Jobs = 3; }},
        {{"--memory-limit", "1M"}, [](MakeOptions& o) { o.MemoryLimit = 1 << 20; }},
    };
    // And every option at once, but for the second --after.
    std::vector<std::string> allArgs;
    // Collects every row's arguments into one command line and every row's change into one
    // expectation, so the options are also checked all together.
    MakeOptions all = defaults;
    for (const auto& row : rows) {
        std::string joined;
        for (const std::string& arg : row.args) joined += arg + " ";
        // Names the row's arguments in any failure raised inside this pass of the loop.
        SCOPED_TRACE(joined);
        std::vector<std::string> args = row.args;
        args.push_back("dir");
        MakeOptions expected = defaults;
        row.change(expected);
        // Each row alone: parsing it must give the defaults with only that row's change.
        EXPECT_EQ(ParseMakeOptions(args), expected);
        // The --after open row is left out of the combined line, so that line holds a single
        // --after and all gets the slideshow choice alone.
        if (row.args.size() > 1 && row.args[1] == "open") continue;
        allArgs.insert(allArgs.end(), row.args.begin(), row.args.end());
        row.change(all);
    }
    allArgs.push_back("dir");
    EXPECT_EQ(ParseMakeOptions(allArgs), all);
}

TEST(MakeOptions, DescriptionFileSplitsAsTheField) {
    TempDir dir;
    // Lines ending in CR LF and in LF split the same way, and the empty line in the middle is
    // kept: here one, an empty line, then three.
    test::WriteFileBytes(dir.File("d.txt"), "one\r\n\r\nthree\n");
    EXPECT_EQ(
        ParseMakeOptions({"--description-file", dir.File("d.txt"), "x"}).Settings.DescriptionLines,
        (std::vector<std::string>{"one", "", "three"}));
}

TEST(MakeOptions, BadUsage) {
    // Each case is a bad command line: an unknown value for a choice, a width of 0 or with a unit,
    // an option missing its value, an unknown option, two targets, no target at all, or a
    // description file that cannot be read.
    std::vector<std::vector<std::string>> cases = {
        {},
        {"--thumb", "huge", "x"},
        {"--thumb-depth", "16", "x"},
        {"--link", "both", "x"},
        {"--screen-width", "0", "x"},
        {"--screen-width", "12px", "x"},
        {"--after", "later", "x"},
        {"--title"},
        {"--nope", "x"},
        {"a", "b"},
        {"--description-file", "/nonexistent/file", "x"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        // ParseMakeOptions throws UsageError, and RunZenfoMake turns that into status 2 with a
        // message on standard error that points to --help.
        EXPECT_THROW(ParseMakeOptions(args), UsageError) << joined;
        Result r = Make(args);
        EXPECT_EQ(r.status, 2) << joined;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << joined;
    }
    // --help alone is not an error: status 0, and the usage, which lists --screen-width, goes to
    // standard output.
    Result help = Make({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--screen-width"), std::string::npos);
}

// Whether text holds a byte outside ASCII.
bool HasNonAscii(const std::string& text) {
    // Any byte with the high bit set is outside ASCII, and every byte of a multibyte UTF-8
    // character has it, so this finds any such character.
    return std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
}

TEST(MakeOptions, HelpAndUsageErrorsSpeakOneLanguage) {
    // The locale variables as the C library weighs them: LC_ALL over LC_MESSAGES over LANG.
    const struct {
        // A null pointer leaves that variable unset for the case.
        const char *lcAll, *lcMessages, *lang;
        bool japanese;
    } locales[] = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "C.UTF-8", false},
        {nullptr, nullptr, "en_US.UTF-8", false},
        {nullptr, nullptr, "ja_JP.UTF-8", true},
        {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", true},
        {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", false},
        {"ja_JP.eucJP", nullptr, "C", true},
        {"", "ja", "C", true},  // an empty variable counts as not set
        {nullptr, nullptr, "jam_XX", false},
    };
    // Bad usage of every kind, with arguments of plain ASCII.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--thumb", "huge", "x"},
        {"--body-depth", "16", "x"},
        {"--link", "both", "x"},
        {"--screen-width", "0", "x"},
        {"--after", "later", "x"},
        {"--jobs", "0", "x"},
        {"--memory-limit", "lots", "x"},
        {"--title"},
        {"--nope", "x"},
        {"a", "b"},
        {"--", "a", "b"},
        {"--description-file", "/nonexistent/file", "x"},
    };
    for (const auto& locale : locales) {
        SCOPED_TRACE(std::string("LC_ALL ") + (locale.lcAll ? locale.lcAll : "-") +
                     " LC_MESSAGES " + (locale.lcMessages ? locale.lcMessages : "-") + " LANG " +
                     (locale.lang ? locale.lang : "-"));
        test::ScopedEnv lcAll("LC_ALL", locale.lcAll);
        test::ScopedEnv lcMessages("LC_MESSAGES", locale.lcMessages);
        test::ScopedEnv lang("LANG", locale.lang);

        const Result help = Make({"--help"});
        EXPECT_EQ(help.status, 0);
        // rfind from position 0 matches only at the start, so this checks that the help begins
        // with the usage line of the chosen language.
        EXPECT_EQ(help.out.rfind(locale.japanese ? "使い方: zenfo-make" : "Usage: zenfo-make", 0),
                  0u)
            << help.out;
        // The English help names the default title, its only Japanese.
        std::string english = help.out;
        // The one Japanese word allowed in the English help is cut out before the non-ASCII check;
        // the word must be present, since erase at npos throws out_of_range.
        english.erase(english.find("インデックス"), std::string("インデックス").size());
        if (!locale.japanese) {
            EXPECT_FALSE(HasNonAscii(english)) << help.out;
        } else {
            // The Japanese help must hold none of these English words; help is matched only before
            // a line end, so that an option written as --help inside the Japanese text does not
            // count.
            for (const char* word : {"default", "thumbnail", "the ", "help\n"}) {
                EXPECT_EQ(help.out.find(word), std::string::npos) << word;
            }
        }
        for (const auto& args : bad) {
            std::string joined;
            for (const auto& a : args) joined += a + " ";
            const Result r = Make(args);
            EXPECT_EQ(r.status, 2) << joined;
            // Every kind of bad usage must end with the hint in the chosen language, and Japanese
            // messages must carry none of the English message words.
            if (locale.japanese) {
                EXPECT_NE(r.err.find("(zenfo-make --help で使い方を表示します)"), std::string::npos)
                    << r.err;
                for (const char* word :
                     {" takes ", " needs ", "unknown", "only one", "needed", "cannot", "shows"}) {
                    EXPECT_EQ(r.err.find(word), std::string::npos) << r.err;
                }
            } else {
                // Every argument here is ASCII, so an English message must be pure ASCII too.
                EXPECT_FALSE(HasNonAscii(r.err)) << r.err;
                EXPECT_NE(r.err.find("(zenfo-make --help shows the usage)"), std::string::npos)
                    << r.err;
            }
        }
    }
}

TEST(MakeOptions, VersionIsPrinted) {
    const Result version = Make({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version line starts with the command name and a major version of 0, ends in a line end,
    // and nothing goes to standard error.
    EXPECT_EQ(version.out.rfind("zenfo-make 0.", 0), 0u) << version.out;
    EXPECT_EQ(version.out.back(), '\n');
    EXPECT_EQ(version.err, "");
}

TEST(ZenfoMake, MakesTheAlbumOfAFolderOrOfTheFolderOfAFile) {
    // The same album is made whether the target is the folder or a photo inside it.
    for (bool viaFile : {false, true}) {
        TempDir dir;
        test::WriteFileBytes(dir.File("b.jpg"), test::PhotoBytes(30, 20));
        test::WriteFileBytes(dir.File("A.JPG"), test::PhotoBytes(20, 30));
        std::string target = viaFile ? dir.File("b.jpg") : dir.Path();
        // dir.Path() ends in a slash, so dropping it checks a folder named without one.
        if (!viaFile) target.pop_back();  // a folder named without its trailing slash
        Result r = Make({"--link", "created", "--screen-width", "640", target});
        EXPECT_EQ(r.status, 0) << r.err;
        // Progress goes to standard error: one numbered line per photo, with names lowercased
        // (A.JPG shows as a.jpg) and a before b, then a closing line.
        EXPECT_EQ(r.err,
                  "[1/2] a.jpgを処理しています\n[2/2] b.jpgを処理しています\n"
                  "サムネイルの作成が終了しました。\n");
        // The index and files made for both photos, numbered from 0000, must exist.
        for (const char* f : {"index.html", "zenfo-s-photo0000.jpg", "zenfo-photo0001.jpg",
                              "zenfo-photo0001.html"}) {
            EXPECT_TRUE(Exists(dir.File(f))) << f;
        }
        // --quiet drops the progress and closing lines, leaving standard error empty on success.
        Result quiet = Make({"--quiet", dir.Path()});
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.err, "");
    }
}

// The copies go to the user's cache, $XDG_CACHE_HOME/zenfo/copies/; --no-cache keeps nothing there.
TEST(ZenfoMake, KeepsCopiesInTheUsersCacheUnlessToldNot) {
    TempDir dir;
    const test::ScopedEnv cache("XDG_CACHE_HOME", dir.File("cache"));
    auto entries = [&] {
        int count = 0;
        // The copies folder counts as empty until the first run that uses the cache creates it.
        if (Exists(dir.File("cache/zenfo/copies"))) {
            for ([[maybe_unused]] const auto& entry :
                 std::filesystem::directory_iterator(dir.File("cache/zenfo/copies"))) {
                ++count;
            }
        }
        return count;
    };
    // Each run in a folder of its own, with a photo of its own.
    auto make = [&](const std::string& folder, int shade, bool noCache) {
        ::mkdir(dir.File(folder).c_str(), 0755);
        test::WriteFileBytes(dir.File(folder + "/p.jpg"), test::PhotoBytes(30, 20, shade));
        std::vector<std::string> args = {"--quiet", "--link", "created", dir.File(folder)};
        if (noCache) args.insert(args.begin(), "--no-cache");
        EXPECT_EQ(Make(args).status, 0) << folder;
    };
    // A run with the cache adds its two copies, and a later --no-cache run with a new photo adds
    // none.
    make("a", 1, true);
    EXPECT_EQ(entries(), 0);
    make("b", 2, false);
    EXPECT_EQ(entries(), 2);  // the thumbnail and the enlarged copy
    make("c", 3, true);
    EXPECT_EQ(entries(), 2);
}

TEST(ZenfoMake, AFailureIsReportedAsTheWindowWouldShowIt) {
    TempDir dir;
    test::WriteFileBytes(dir.File("a.jpg"), test::PhotoBytes(8, 8));
    // The middle file is not a JPEG, so the run fails on it after the first photo has gone
    // through.
    test::WriteFileBytes(dir.File("b.jpg"), "text, not a photo");
    test::WriteFileBytes(dir.File("c.jpg"), test::PhotoBytes(8, 8));
    Result r = Make({dir.Path()});
    // Status 1 marks a failed run, apart from the 2 of bad usage; the message ends by saying the
    // album was left as it was.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zenfo-make: JPEG エラー #53.\nzenfo-make: アルバムは元のままです。\n"),
              std::string::npos)
        << r.err;
    // Only the three photos remain: nothing the failed run began is left in the folder.
    EXPECT_EQ(test::NamesIn(dir.Path()), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));

    // A folder that does not exist fails with the message for a wrongly given file name.
    Result missing = Make({dir.File("no/such/folder/")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("ファイル名の指定が間違っています."), std::string::npos);
}

TEST(ZenfoMake, APathThatNamesNothingIsAnErrorAndWritesNothing) {
    struct Case {
        const char* what;
        // Each path is resolved under a fresh folder holding photos/a.jpg and a symlink to a
        // missing target.
        std::string path;  // inside the test's folder, which holds photos/ with a photo
    } cases[] = {
        {"a mistyped folder", "photos/sumer"},
        {"a mistyped folder with a slash", "photos/sumer/"},
        {"a missing photo", "photos/missing.jpg"},
        {"a photo named as a folder", "photos/a.jpg/"},
        {"a link to nothing", "photos/dangling"},
        {"a missing parent", "elsewhere/photos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        std::filesystem::create_directory(root.File("photos"));
        test::WriteFileBytes(root.File("photos/a.jpg"), test::PhotoBytes(8, 8));
        std::filesystem::create_symlink("gone", root.File("photos/dangling"));
        const test::NothingLost guard(root.Path(), root.File("photos/"));
        Result r = Make({root.File(c.path)});
        EXPECT_EQ(r.status, 1);
        // Every case gives exactly this one line on standard error, with no progress lines, and no
        // index is made inside photos/ or beside it.
        EXPECT_EQ(r.err, "zenfo-make: ファイル名の指定が間違っています.\n");
        EXPECT_TRUE(guard.Check());
        EXPECT_FALSE(Exists(root.File("photos/index.html")));
        EXPECT_FALSE(Exists(root.File("index.html")));
    }
}

TEST(TerminalText, EscapesWhatCouldDriveATerminal) {
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"写真 a.jpg, 100% (ok)", "写真 a.jpg, 100% (ok)"},
        {"\x1b]0;owned\x07.jpg", "\\x1b]0;owned\\x07.jpg"},
        {"\x1b[8mhidden", "\\x1b[8mhidden"},
        {"line\nbreak\r\t\x7f", "line\\x0abreak\\x0d\\x09\\x7f"},
        {std::string("nul\0!", 5), "nul\\x00!"},
        {"csi\u009b2J nel\u0085 end\u009f", "csi\\u009b2J nel\\u0085 end\\u009f"},
        {"\xC2\xA0nbsp \xC3\xA9", "\xC2\xA0nbsp \xC3\xA9"},  // printable: as they are
        {"sjis \x8E\xCA\x90\x5E, cut \xE6\xB5", "sjis \\x8e\xCA\x90^, cut \\xe6\\xb5"},
        {"back\\slash \\x1b", "back\\\\slash \\\\x1b"},
    };
    for (const Case& c : cases) EXPECT_EQ(TerminalText(c.text), c.shown) << c.text;
}

// Whether text can be printed to a terminal without driving it: well-formed UTF-8 whose only
// control characters are the line ends.
::testing::AssertionResult Inert(const std::string& text) {
    // NextCodePoint advances pos past each character; at keeps where it began, so a failure
    // reports the offset of the offending character.
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t cp = NextCodePoint(text, pos);
        // Rejects bytes that are not UTF-8, C0 controls other than LF (so CR and tab fail too),
        // DEL, and the C1 range 0x80 to 0x9F.
        if (cp == kNotUtf8 || (cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F)) {
            return ::testing::AssertionFailure() << "byte " << at << " of: " << text;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(ZenfoMake, NamesArePrintedWithTheirControlsEscaped) {
    TempDir root;
    // The folder name holds an escape sequence ended by BEL, so any message that prints the path
    // must escape it too.
    const std::string folder = root.File("album \x1b]0;owned\x07/");
    std::filesystem::create_directory(folder);
    for (const char* name : {"\x1b[8mhidden.jpg", "line\nbreak.jpg", "csi\u009b2J.jpg",
                             "back\\slash.jpg", "\x8E\xCA\x90\x5E.jpg", "\xFF\xFE.JPG"}) {
        test::WriteFileBytes(folder + name, test::PhotoBytes(8, 8));
    }
    Result made = Make({folder});
    EXPECT_EQ(made.status, 0) << made.err;
    // Everything on standard error, progress and closing line included, must be inert.
    EXPECT_TRUE(Inert(made.err));
    // Each progress line shows the name escaped and lowercased after the bracketed counter.
    for (const char* line :
         {"] \\x1b[8mhidden.jpgを処理しています\n", "] line\\x0abreak.jpgを処理しています\n",
          "] csi\\u009b2j.jpgを処理しています\n", "] back\\\\slash.jpgを処理しています\n",
          "] 写真.jpgを処理しています\n", "] \\xff\\xfe.jpgを処理しています\n",
          "\nサムネイルの作成が終了しました。\n"}) {
        EXPECT_NE(made.err.find(line), std::string::npos) << line << " in\n" << made.err;
    }

    // A photo that cannot be read: its path, folder included, is in the message.
    TempDir other;
    const std::string lockedFolder = other.File("album \x1b]0;owned\x07/");
    std::filesystem::create_directory(lockedFolder);
    // Mode 0 makes the photo unreadable while its folder stays listable, so the run finds the
    // photo but cannot open it.
    test::WriteFileBytes(lockedFolder + "zz\x1b[2J.jpg", test::PhotoBytes(8, 8));
    ::chmod((lockedFolder + "zz\x1b[2J.jpg").c_str(), 0);
    ::chmod(other.Path().c_str(), 0755);
    ::chmod(lockedFolder.c_str(), 0777);
    // The run happens in an unprivileged child, since a privileged process could open a file
    // despite mode 0; the child returns its status and error text as one string.
    test::ChildSetup unprivileged;
    unprivileged.Unprivileged = true;
    const test::ChildOutcome failed = test::RunInChild(
        [&] {
            Result r = Make({"--quiet", lockedFolder});
            return std::to_string(r.status) + " " + r.err;
        },
        unprivileged);
    // The failure names the full path, with the folder's escapes, then the system's text for
    // EACCES, then the line saying the album is unchanged.
    EXPECT_EQ(failed.Output, "1 zenfo-make: ファイル \"" + other.Path() +
                                 "album \\x1b]0;owned\\x07/zz\\x1b[2J.jpg\". " +
                                 std::strerror(EACCES) +
                                 " は開けません.\nzenfo-make: アルバムは元のままです。\n");
    EXPECT_TRUE(Inert(failed.Output));

    // Bad usage echoes the argument.
    test::ScopedEnv english("LC_ALL", "C.UTF-8");
    // LC_ALL=C.UTF-8 makes the message English; the bad value holds an escape and a lone 0xFF
    // byte, and both are echoed escaped.
    Result usage = Make({"--thumb", "\x1b[8m\xFF", folder});
    EXPECT_EQ(usage.status, 2);
    // Compares only the part before the parenthesised --help hint.
    EXPECT_EQ(usage.err.substr(0, usage.err.find(" (")),
              "zenfo-make: --thumb takes small, medium or large, not '\\x1b[8m\\xff'");
    EXPECT_TRUE(Inert(usage.err));
}

}  // namespace
}  // namespace zenfo
