/*
 * Pins the default AlbumSettings, the numbers behind the choice enums, the side lengths each size
 * choice gives, and how SplitDescription divides description text into lines. The expected
 * defaults are written out field by field and compared with a default-constructed value. ThumbSide
 * and BodySide depend only on their size field. SplitDescription is checked for line endings and
 * for a per-line limit counted in CP932 bytes while returning UTF-8 text.
 */
#include "album/settings.h"

#include <gtest/gtest.h>

#include "support/settings_print.h"

namespace zenfo {
namespace {

TEST(AlbumSettings, DefaultsAreThoseOfAnUntouchedWindow) {
    // Every field named, so that the expected value owes nothing to the defaults under test.
    const AlbumSettings untouched{.Title = "インデックス",
                                  .DescriptionLines = {},
                                  .NamePrefix = "photo",
                                  .ThumbSize = SizeChoice::Large,
                                  .BodySize = SizeChoice::Medium,
                                  .ThumbDepth = DepthChoice::Depth24,
                                  .BodyDepth = DepthChoice::Depth8,
                                  .ShowNames = false,
                                  .LinkTarget = LinkChoice::OriginalFile,
                                  .AfterRun = AfterRunChoice::OpenIndex,
                                  .ScreenWidth = 1024};
    EXPECT_EQ(AlbumSettings{}, untouched);
    // With the defaults, the Large thumbnail gives 128 and the Medium body gives 512.
    EXPECT_EQ(ThumbSide(untouched), 128);
    EXPECT_EQ(BodySide(untouched), 512);
}

// Each choice's number must equal the index of its radio item, so reordering the enumerators would
// break this mapping.
TEST(AlbumSettings, ChoiceNumbersAreRadioItemIndexes) {
    EXPECT_EQ(static_cast<int>(SizeChoice::Small), 0);
    EXPECT_EQ(static_cast<int>(SizeChoice::Large), 2);
    EXPECT_EQ(static_cast<int>(DepthChoice::Depth24), 1);
    EXPECT_EQ(static_cast<int>(LinkChoice::OriginalFile), 1);
    EXPECT_EQ(static_cast<int>(AfterRunChoice::RunSlideshow), 1);
    EXPECT_EQ(static_cast<int>(AfterRunChoice::NoAction), 2);
}

TEST(AlbumSettings, SidesFollowTheSizeChoice) {
    struct Case {
        SizeChoice size;
        int thumb;
        int body;
    } cases[] = {
        {SizeChoice::Small, 64, 320}, {SizeChoice::Medium, 80, 512}, {SizeChoice::Large, 128, 800}};
    // Both sides get the same choice in each case: Small gives 64 and 320, Medium 80 and 512,
    // Large 128 and 800.
    for (const Case& c : cases) {
        AlbumSettings s;
        s.ThumbSize = c.size;
        s.BodySize = c.size;
        EXPECT_EQ(ThumbSide(s), c.thumb) << static_cast<int>(c.size);
        EXPECT_EQ(BodySide(s), c.body) << static_cast<int>(c.size);
    }
}

// CR LF, a lone CR and a lone LF each end a line. A final terminator adds no empty line, but a
// blank line before it stays, so a\n\n gives a and an empty string. Empty text gives no lines, and
// markup is kept as written.
TEST(SplitDescription, DividesAsTheFieldDoes) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\nb\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"\n", {""}},
        {"a\n\n", {"a", ""}},
        {"<b>太字</b>", {"<b>太字</b>"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitDescription(c.text), c.lines) << "text: [" << c.text << "]";
    }
}

TEST(SplitDescription, CutsLongLinesAt4096Cp932BytesBetweenCharacters) {
    // あ is two bytes in CP932 (three in UTF-8): 2048 of them fill 4096 bytes.
    std::string kana;
    for (int i = 0; i < 3000; ++i) kana += "あ";
    // 3000 kana would take 6000 CP932 bytes, so the first line keeps 2048 of them, which is 6144
    // UTF-8 bytes. The rest of that line is dropped rather than wrapped, so the second line is
    // "next".
    std::vector<std::string> lines = SplitDescription(kana + "\nnext");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 2048u * 3);
    EXPECT_EQ(lines[1], "next");

    // A two-byte character that would straddle the limit is left out whole.
    std::string odd = std::string(4095, 'a') + "あ";
    // 4095 ASCII bytes plus a two-byte character would need 4097 bytes, so the character is
    // dropped whole.
    EXPECT_EQ(SplitDescription(odd)[0], std::string(4095, 'a'));
    // Exactly 4096 single-byte characters fit, and 5000 are cut to 4096.
    EXPECT_EQ(SplitDescription(std::string(4096, 'b'))[0].size(), 4096u);
    EXPECT_EQ(SplitDescription(std::string(5000, 'b'))[0].size(), 4096u);
}

}  // namespace
}  // namespace zenfo
