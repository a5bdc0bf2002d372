/*
 * Turns the zenfo-make argument list into MakeOptions and holds the help text in English and
 * Japanese. ParseMakeOptions walks the arguments and looks each one up in a table of rows. A row
 * gives the option's name, whether the next argument is its value, and a setter that gets an
 * OptionUse tying the options, the name, the value and the message language together. Bad usage is
 * thrown as UsageError in the chosen language, built by Usage and NotAValue. After the walk, a
 * target is required unless help or version was asked for, and jobs and memory limit left unset
 * get their defaults.
 */
#include "cli/make_options.h"

#include <charconv>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>

#include "album/run/memory_budget.h"

namespace zenfo {

// Any language other than Japanese gets the English text.
std::string MakeUsage(MessageLanguage language) {
    if (language == MessageLanguage::Japanese) {
        return "使い方: zenfo-make [オプション] フォルダ|ファイル\n"
               "  JPEG 写真のフォルダ (またはファイルのあるフォルダ) から HTML "
               "の写真アルバムを作ります。\n"
               "  --title 文字列               アルバムの題名 (省略時 インデックス)\n"
               "  --description 文字列         説明の一行; 繰り返すと行が増えます\n"
               "  --description-file F         説明の行を UTF-8 のテキスト ファイルから読みます\n"
               "  --prefix 文字列              作るファイルの名前の前半 (省略時 photo)\n"
               "  --thumb small|medium|large   サムネイルの大きさ 64、80、128 (省略時 large)\n"
               "  --body small|medium|large    本体の画像の大きさ 320、512、800 (省略時 medium)\n"
               "  --thumb-depth 8|24           サムネイルのピクセル形式 (省略時 24)\n"
               "  --body-depth 8|24            本体の画像のピクセル形式 (省略時 8)\n"
               "  --show-names                 サムネイルの下にファイル名を表示します\n"
               "  --link created|original      "
               "写真のページに作成ファイルを出すか元ファイルを出すか\n"
               "                               (省略時 original)\n"
               "  --screen-width N             インデックスの列数を決める画面の幅 (省略時 "
               "主ディスプレイの\n"
               "                               幅、ディスプレイがなければ 1024)\n"
               "  --after none|open|slideshow  作成後: "
               "何もしない、インデックスをブラウザーで開く、\n"
               "                               写真のページを 5 秒ごとに見せる (省略時 none)\n"
               "  --jobs N                     N 個のスレッドで写真を同時に準備します (省略時 "
               "コアの数;\n"
               "                               1 ですべてを一つのスレッドで)\n"
               "  --no-cache                   すべての写真を展開します: コピーのキャッシュ\n"
               "                               ($XDG_CACHE_HOME/zenfo、~/.cache/zenfo) "
               "を使わず残しません\n"
               "  --memory-limit SIZE          展開した写真が一度に使うメモリーの上限、バイト数か "
               "K、M、G\n"
               "                               付き (省略時 物理メモリーの半分)\n"
               "  --quiet                      進み具合を表示しません\n"
               "  -h, --help                   この説明を表示します\n"
               "  --version                    バージョンを表示します\n"
               "  フォルダ|ファイルは存在しなければなりません; "
               "ファイルはそのフォルダを表します。端末を\n"
               "  操作しうる文字は名前の表示でエスケープします: 制御バイトと UTF-8 でないバイトは "
               "\\xNN\n"
               "  (例 \\x1b)、C1 制御文字は \\uNNNN (例 \\u009b)、バックスラッシュは \\\\ です。\n";
    }
    return "Usage: zenfo-make [options] FOLDER|FILE\n"
           "  Makes an HTML photo album of a folder of JPEG photos (or of the folder of a file).\n"
           "  --title TEXT                 album title (default インデックス)\n"
           "  --description TEXT           a description line; repeat for more lines\n"
           "  --description-file F         description lines from a UTF-8 text file\n"
           "  --prefix TEXT                first part of the output file names (default photo)\n"
           "  --thumb small|medium|large   thumbnail box 64, 80 or 128 (default large)\n"
           "  --body small|medium|large    enlarged picture box 320, 512 or 800 (default medium)\n"
           "  --thumb-depth 8|24           thumbnail pixel format (default 24)\n"
           "  --body-depth 8|24            enlarged picture pixel format (default 8)\n"
           "  --show-names                 file names under the thumbnails\n"
           "  --link created|original      photo pages show an enlarged copy or the photo itself\n"
           "                               (default original)\n"
           "  --screen-width N             screen width for the index columns (default: the "
           "primary\n"
           "                               display's width, 1024 without a display)\n"
           "  --after none|open|slideshow  afterwards: nothing, open the index in the browser "
           "window, or\n"
           "                               show the photo pages one every 5 seconds (default "
           "none)\n"
           "  --jobs N                     photos prepared by N threads at once (default: the "
           "number\n"
           "                               of cores; 1: everything on one thread)\n"
           "  --no-cache                   decode every photo: neither reuse nor keep copies in "
           "the\n"
           "                               cache of copies ($XDG_CACHE_HOME/zenfo, "
           "~/.cache/zenfo)\n"
           "  --memory-limit SIZE          the most memory the decoded photos hold at once, in "
           "bytes\n"
           "                               or with K, M or G (default: half of the physical "
           "memory)\n"
           "  --quiet                      no progress output\n"
           "  -h, --help                   this help\n"
           "  --version                    the version\n"
           "  FOLDER|FILE must exist; a FILE stands for its folder. Names are printed with what "
           "could\n"
           "  drive the terminal escaped: control bytes and bytes that are not UTF-8 as \\xNN "
           "(e.g.\n"
           "  \\x1b), C1 control characters as \\uNNNN (e.g. \\u009b), a backslash as \\\\.\n";
}

std::string MakeUsageHint(MessageLanguage language) {
    return UsageHint("zenfo-make", language);
}

namespace {

// Bad usage told in language: the English or the Japanese message.
UsageError Usage(MessageLanguage language, const std::string& english,
                 const std::string& japanese) {
    // Only the message in the chosen language is kept in the error.
    return UsageError(language == MessageLanguage::Japanese ? japanese : english);
}

// "option takes WHAT, not 'value'" in language; japaneseWhat names the values in Japanese.
UsageError NotAValue(MessageLanguage language, const std::string& option, const std::string& what,
                     const std::string& japaneseWhat, const std::string& value) {
    // For example, "--thumb huge" gives "--thumb takes small, medium or large, not 'huge'".
    return Usage(language, option + " takes " + what + ", not '" + value + "'",
                 option + " には " + japaneseWhat + "を指定します ('" + value + "' は使えません)");
}

UsageError OnlyOneTarget(MessageLanguage language) {
    return Usage(language, "only one FOLDER or FILE may be given",
                 "フォルダかファイルは一つだけ指定できます");
}

// One option met on the command line, as its row's action gets it.
struct OptionUse {
    // All members are references into the parser's state: Name and Value point into the argument
    // list or at a static empty string. An OptionUse therefore lives only for the one Set call.
    MakeOptions& Options;
    const std::string& Name;   // the option as typed
    const std::string& Value;  // the argument after it; empty for an option that takes none
    MessageLanguage Language;

    // "Name takes WHAT, not 'Value'", in Language.
    UsageError BadValue(const std::string& what, const std::string& japaneseWhat) const {
        return NotAValue(Language, Name, what, japaneseWhat, Value);
    }
};

// The value among choices that Value names; any other value is bad usage naming the choices
// (what, and japaneseWhat in Japanese).
template <typename T>
T Choice(const OptionUse& use, std::initializer_list<std::pair<std::string_view, T>> choices,
         const std::string& what, const std::string& japaneseWhat) {
    // The match is exact and case-sensitive, so "Large" is refused.
    for (const auto& [word, choice] : choices) {
        if (use.Value == word) return choice;
    }
    throw use.BadValue(what, japaneseWhat);
}

SizeChoice Size(const OptionUse& use) {
    return Choice<SizeChoice>(use,
                              {{"small", SizeChoice::Small},
                               {"medium", SizeChoice::Medium},
                               {"large", SizeChoice::Large}},
                              "small, medium or large", "small、medium、large のどれか");
}

DepthChoice Depth(const OptionUse& use) {
    return Choice<DepthChoice>(use, {{"8", DepthChoice::Depth8}, {"24", DepthChoice::Depth24}},
                               "8 or 24", "8 か 24 ");
}

// Value as a whole number from low to high; anything else (a sign, a unit, an overflow) is bad
// usage naming the range (what, and japaneseWhat in Japanese).
int WholeNumber(const OptionUse& use, int low, int high, const std::string& what,
                const std::string& japaneseWhat) {
    const std::string& v = use.Value;
    int number = 0;
    // std::from_chars takes a leading '-' but not '+' or spaces. An empty value or "+3" fails with
    // an error code, "12x" leaves characters after the end, and "-3" or "0" fall below low. A
    // number beyond int gives result_out_of_range. All of these end in the same message naming the
    // range.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
    if (ec != std::errc() || end != v.data() + v.size() || number < low || number > high) {
        throw use.BadValue(what, japaneseWhat);
    }
    return number;
}

std::string ReadDescriptionFile(const OptionUse& use) {
    // The file is read in binary, so its bytes reach SplitDescription unchanged, line endings
    // included.
    std::ifstream in(use.Value, std::ios::binary);
    if (!in) {
        throw Usage(use.Language, "--description-file: cannot read '" + use.Value + "'",
                    "--description-file: '" + use.Value + "' を読めません");
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void AddDescriptionLines(AlbumSettings& settings, std::vector<std::string> lines) {
    // Lines are appended, so repeated --description and --description-file options add up in
    // command-line order.
    for (std::string& line : lines) settings.DescriptionLines.push_back(std::move(line));
}

// An option of the command line: its name, whether the next argument is its value, and what it
// sets.
struct OptionRow {
    std::string_view Name;
    bool TakesValue;
    void (*Set)(const OptionUse& use);
};

// Lookup is a linear scan for the exact name. An option given twice has its setter run twice, so a
// later value replaces an earlier one, except for the description options, which add lines.
const OptionRow kOptionRows[] = {
    {"-h", false, [](const OptionUse& use) { use.Options.Help = true; }},
    {"--help", false, [](const OptionUse& use) { use.Options.Help = true; }},
    {"--version", false, [](const OptionUse& use) { use.Options.Version = true; }},
    {"--title", true, [](const OptionUse& use) { use.Options.Settings.Title = use.Value; }},
    // A line each (an empty one too); a line break inside makes more lines, as typed into the
    // description field.
    {"--description", true,
     [](const OptionUse& use) {
         // When the split yields no lines, one empty line is added, so each --description adds at
         // least one line. --description-file has no such step, so an empty file adds none.
         std::vector<std::string> lines = SplitDescription(use.Value);
         if (lines.empty()) lines.emplace_back();
         AddDescriptionLines(use.Options.Settings, std::move(lines));
     }},
    {"--description-file", true,
     [](const OptionUse& use) {
         AddDescriptionLines(use.Options.Settings, SplitDescription(ReadDescriptionFile(use)));
     }},
    {"--prefix", true, [](const OptionUse& use) { use.Options.Settings.NamePrefix = use.Value; }},
    {"--thumb", true, [](const OptionUse& use) { use.Options.Settings.ThumbSize = Size(use); }},
    {"--body", true, [](const OptionUse& use) { use.Options.Settings.BodySize = Size(use); }},
    {"--thumb-depth", true,
     [](const OptionUse& use) { use.Options.Settings.ThumbDepth = Depth(use); }},
    {"--body-depth", true,
     [](const OptionUse& use) { use.Options.Settings.BodyDepth = Depth(use); }},
    {"--show-names", false, [](const OptionUse& use) { use.Options.Settings.ShowNames = true; }},
    {"--link", true,
     [](const OptionUse& use) {
         use.Options.Settings.LinkTarget = Choice<LinkChoice>(
             use, {{"created", LinkChoice::CreatedFile}, {"original", LinkChoice::OriginalFile}},
             "created or original", "created か original ");
     }},
    {"--screen-width", true,
     [](const OptionUse& use) {
         // The range runs up to the largest int. ScreenWidthGiven records separately that the
         // width came from the command line.
         use.Options.Settings.ScreenWidth = WholeNumber(use, 1, std::numeric_limits<int>::max(),
                                                        "a positive whole number", "正の整数");
         use.Options.ScreenWidthGiven = true;
     }},
    {"--after", true,
     [](const OptionUse& use) {
         use.Options.After =
             Choice<AfterMake>(use,
                               {{"none", AfterMake::None},
                                {"open", AfterMake::Open},
                                {"slideshow", AfterMake::Slideshow}},
                               "none, open or slideshow", "none、open、slideshow のどれか");
     }},
    {"--jobs", true,
     [](const OptionUse& use) {
         // The upper bound appears in both messages, for example "a whole number from 1 to N" with
         // kMaxJobs as N.
         use.Options.Jobs =
             WholeNumber(use, 1, kMaxJobs, "a whole number from 1 to " + std::to_string(kMaxJobs),
                         "1 から " + std::to_string(kMaxJobs) + " までの整数");
     }},
    {"--memory-limit", true,
     [](const OptionUse& use) {
         // The option's name goes along so that a bad size is reported under the name typed.
         use.Options.MemoryLimit = ParseByteSize(use.Name, use.Value, use.Language);
     }},
    {"--quiet", false, [](const OptionUse& use) { use.Options.Quiet = true; }},
    {"--no-cache", false, [](const OptionUse& use) { use.Options.UseCache = false; }},
};

// Returns null for anything not in the table, including "--" and targets, which the caller handles
// itself.
const OptionRow* FindOption(const std::string& arg) {
    for (const OptionRow& row : kOptionRows) {
        if (row.Name == arg) return &row;
    }
    return nullptr;
}

}  // namespace

// Reads a positive decimal number, optionally followed by one letter K, M or G in either case,
// meaning shifts of 10, 20 or 30 bits. For example "512M" gives 512 << 20 = 536870912 and "2g"
// gives 2147483648. "0", "1.5G", "10MB", "-1" and an empty value are all refused with the same
// message.
std::uint64_t ParseByteSize(const std::string& option, const std::string& value,
                            MessageLanguage language) {
    const auto bad = [&] {
        return NotAValue(language, option, "a size such as 512M or 2G", "512M や 2G のような大きさ",
                         value);
    };
    std::uint64_t number = 0;
    const char* end = value.data() + value.size();
    auto [rest, ec] = std::from_chars(value.data(), end, number);
    // Zero is refused because a zero limit is what ParseMakeOptions reads as "not given".
    if (ec != std::errc() || rest == value.data() || number == 0) throw bad();
    int shift = 0;
    if (rest != end) {
        switch (*rest) {
            case 'K':
            case 'k':
                shift = 10;
                break;
            case 'M':
            case 'm':
                shift = 20;
                break;
            case 'G':
            case 'g':
                shift = 30;
                break;
            default:
                throw bad();
        }
        // Only one suffix letter is allowed, with nothing after it.
        if (++rest != end) throw bad();
    }
    // This checks that the shift cannot lose bits. With G the largest accepted number is (2^64 -
    // 1) >> 30 = 17179869183.
    if (number > (std::numeric_limits<std::uint64_t>::max() >> shift)) throw bad();
    return number << shift;
}

MakeOptions ParseMakeOptions(const std::vector<std::string>& args, MessageLanguage language) {
    // Options without a value still need something for OptionUse::Value to refer to. A static
    // empty string stays valid for the whole call.
    static const std::string kNoValue;
    MakeOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (const OptionRow* row = FindOption(arg)) {
            // A value option as the last argument has nothing to take. Otherwise the next argument
            // is taken whatever it looks like, so "--title --quiet" sets the title to "--quiet".
            if (row->TakesValue && i + 1 >= args.size()) {
                throw Usage(language, arg + " needs a value", arg + " には値が要ります");
            }
            // The ++i consumes the value, so the loop does not read it again as an option or a
            // target.
            row->Set({options, arg, row->TakesValue ? args[++i] : kNoValue, language});
        } else if (arg == "--") {
            // After "--", the next argument is the target even if it starts with '-'. A further
            // argument after it is refused as a second target.
            if (i + 1 < args.size()) options.Target = args[++i];
            if (i + 1 < args.size()) throw OnlyOneTarget(language);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw Usage(language, "unknown option " + arg, "不明なオプション " + arg);
        } else if (options.Target.empty()) {
            options.Target = arg;
        } else {
            throw OnlyOneTarget(language);
        }
    }
    // Help and version alone need no folder or file.
    if (!options.Help && !options.Version && options.Target.empty()) {
        throw Usage(language, "a FOLDER or FILE is needed", "フォルダかファイルを指定してください");
    }
    // Zero here means the option was not given, since both parsers refuse zero; only then are the
    // defaults fetched.
    if (options.Jobs == 0) options.Jobs = DefaultJobs();
    if (options.MemoryLimit == 0) options.MemoryLimit = DefaultMemoryLimit();
    return options;
}

}  // namespace zenfo
