// Photos with ICC colour profiles through an album run: an RGB photo's profile reaches both copies
// whole and changes none of their pixels, a CMYK photo is converted through its profile, and a
// profile that cannot be used is ignored. The browser's view of the same photos is checked in
// tests/cli/colour_in_browser_test.cpp.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "album/picture/picture.h"
#include "support/files.h"
#include "support/icc_profiles.h"
#include "support/jpeg_decode.h"
#include "support/jpeg_maker.h"
#include "support/jpeg_markers.h"
#include "support/run_folder.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::TempDir;

// The copies a run with enlarged copies makes of one photo.
struct Copies {
    std::string thumb;
    std::string body;
};

// The parallel paths give the same bytes: tests/album/parallel_run_test.cpp runs tagged photos.
Copies RunOnePhoto(const std::string& photo) {
    TempDir dir;
    test::WriteFileBytes(dir.File("photo.jpg"), photo);
    AlbumSettings settings;
    settings.LinkTarget = LinkChoice::CreatedFile;
    EXPECT_EQ(test::RunFolder(dir.Path(), {.Settings = settings}).Error, "");
    return {test::ReadFileBytes(dir.File("zenfo-s-photo0000.jpg")),
            test::ReadFileBytes(dir.File("zenfo-photo0000.jpg"))};
}

// Markers a copy may hold besides APP2 (ICC profile): SOI, APP0 (JFIF), DQT, SOF0, DHT, SOS, EOI.
bool OnlyCopyMarkers(const std::string& jpeg) {
    static const std::set<int> allowed = {0xD8, 0xE0, 0xE2, 0xDB, 0xC0, 0xC4, 0xDA, 0xD9};
    const auto markers = test::ParseMarkers(jpeg);
    if (!markers) return false;
    for (const test::Marker& m : *markers) {
        if (!allowed.count(m.Code)) return false;
    }
    return true;
}

// A busy picture of 96 x 64 with everything a camera adds: Exif (with a location-like tag
// block), XMP, a comment; and a profile when one is given.
test::JpegRecipe CameraPhoto(int components, const std::string& profile) {
    test::JpegRecipe recipe;
    recipe.Width = 96;
    recipe.Height = 64;
    recipe.Components = components;
    recipe.Pixel = [components](int x, int y, std::uint8_t* s) {
        for (int c = 0; c < components; ++c) {
            s[c] = static_cast<std::uint8_t>(x * (3 + c) + y * 5 + ((x / 8 + y / 8) % 2) * 70);
        }
    };
    recipe.Markers = {{0xE1, test::ExifOrientationPayload(1, true)},
                      {0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41)},
                      {0xFE, "a comment"}};
    recipe.IccProfile = profile;
    return recipe;
}

// The file without its n-th APP2 marker (counting from 0).
std::string WithoutApp2Number(const std::string& jpeg, int n) {
    const auto markers = test::ParseMarkers(jpeg);
    std::string out = jpeg;
    int seen = 0;
    for (const test::Marker& m : *markers) {
        if (m.Code == 0xE2 && seen++ == n) {
            out.erase(m.Offset, 4 + m.Payload.size());
            break;
        }
    }
    return out;
}

TEST(ColourProfiles, ACopyCarriesTheRgbProfileWholeOrNoneAndItsPixelsStayTheSame) {
    const std::string swapped = test::InstalledProfile("colord/SwappedRedAndGreen.icc");
    const std::string large = test::LargeSwappedProfile();
    std::string garbage(5000, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 131 + 7);
    // A header that gives the profile's own length, then nothing Little CMS can read.
    std::string lyingHeader = swapped.substr(0, 128) + std::string(swapped.size() - 128, '\x55');

    struct Row {
        const char* what;
        int components;
        std::string written;  // the photo's profile
        bool carried;         // its copies carry it
        bool dropOneMarker = false;
    };
    const std::vector<Row> rows = {
        {"RGB profile in one marker", 3, swapped, true},
        {"RGB profile over several markers", 3, large, true},
        {"Adobe RGB", 3, test::InstalledProfile("colord/AdobeRGB1998.icc"), true},
        {"a marker of several missing", 3, large, false, true},
        {"cut short", 3, swapped.substr(0, swapped.size() / 2), false},
        {"garbage", 3, garbage, false},
        {"tags that cannot be read", 3, lyingHeader, false},
        {"CMYK profile on an RGB photo", 3, test::InstalledProfile("ghostscript/default_cmyk.icc"),
         false},
        {"grey profile on an RGB photo", 3, test::InstalledProfile("ghostscript/default_gray.icc"),
         false},
        {"grey profile on a grey photo", 1, test::InstalledProfile("ghostscript/default_gray.icc"),
         false},
        {"RGB profile on a grey photo", 1, swapped, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string tagged = test::MakeJpeg(CameraPhoto(row.components, row.written));
        if (row.dropOneMarker) tagged = WithoutApp2Number(tagged, 1);
        const Copies untagged = RunOnePhoto(test::MakeJpeg(CameraPhoto(row.components, "")));
        ASSERT_EQ(test::CarriedProfile(untagged.thumb), "");

        Copies copies;
        ASSERT_NO_THROW(copies = RunOnePhoto(tagged));
        for (const std::string* copy : {&copies.thumb, &copies.body}) {
            EXPECT_TRUE(OnlyCopyMarkers(*copy)) << "Exif, XMP or a comment reached a copy";
            EXPECT_TRUE(test::CarriedProfile(*copy) == (row.carried ? row.written : ""));
        }
        // Apart from the profile, the bytes of the untagged twin's copies: same pixels.
        EXPECT_TRUE(test::WithoutApp2(copies.thumb) == untagged.thumb);
        EXPECT_TRUE(test::WithoutApp2(copies.body) == untagged.body);
    }
}

// Flat patches of ink, one per quadrant, stored as the recipe says (inverted when an Adobe
// marker is written, as Adobe's applications store them).
const std::uint8_t kInks[4][4] = {
    {0, 0, 0, 0}, {200, 20, 10, 0}, {30, 180, 220, 10}, {90, 70, 60, 160}};

test::JpegRecipe InkPatches(bool ycck, bool adobe, const std::string& profile) {
    test::JpegRecipe recipe;
    recipe.Width = 128;
    recipe.Height = 96;
    recipe.Components = 4;
    recipe.Ycck = ycck;
    recipe.AdobeMarker = adobe;
    recipe.IccProfile = profile;
    recipe.Pixel = [adobe](int x, int y, std::uint8_t* s) {
        const std::uint8_t* ink = kInks[(y >= 48) * 2 + (x >= 64)];
        for (int c = 0; c < 4; ++c) s[c] = adobe ? 255 - ink[c] : ink[c];
    };
    return recipe;
}

// The colour of each patch through profile, by Little CMS directly (relative colorimetric, sRGB).
std::vector<std::array<int, 3>> ExpectedPatchColours(const std::string& profile) {
    cmsHPROFILE cmyk = cmsOpenProfileFromMem(profile.data(), profile.size());
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t =
        cmsCreateTransform(cmyk, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::vector<std::array<int, 3>> colours;
    for (const auto& ink : kInks) {
        std::uint8_t rgb[3];
        cmsDoTransform(t, ink, rgb, 1);
        colours.push_back({rgb[0], rgb[1], rgb[2]});
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(cmyk);
    return colours;
}

// The colour at the centre of each patch of a copy.
std::vector<std::array<int, 3>> PatchColours(const std::string& copy) {
    const auto image = test::DecodeForTest(copy);
    std::vector<std::array<int, 3>> colours;
    if (!image || image->Components != 3) return colours;
    for (int patch = 0; patch < 4; ++patch) {
        const std::uint8_t* p = image->At(image->Width * (1 + 2 * (patch % 2)) / 4,
                                          image->Height * (1 + 2 * (patch / 2)) / 4);
        colours.push_back({p[0], p[1], p[2]});
    }
    return colours;
}

int Distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    int most = 0;
    for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(a[c] - b[c]));
    return most;
}

TEST(ColourProfiles, CmykPhotosAreConvertedThroughTheirProfileAndCarryNone) {
    const std::string cmykProfile = test::InstalledProfile("ghostscript/default_cmyk.icc");
    const auto expected = ExpectedPatchColours(cmykProfile);
    struct Kind {
        const char* what;
        bool ycck;
        bool adobe;
    } kinds[] = {{"CMYK, Adobe", false, true},
                 {"YCCK", true, true},
                 {"CMYK, no Adobe marker", false, false}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const Copies plain = RunOnePhoto(test::MakeJpeg(InkPatches(kind.ycck, kind.adobe, "")));
        const Copies tagged =
            RunOnePhoto(test::MakeJpeg(InkPatches(kind.ycck, kind.adobe, cmykProfile)));
        for (const std::string* copy : {&tagged.thumb, &tagged.body}) {
            EXPECT_EQ(test::CarriedProfile(*copy), "");
            const auto colours = PatchColours(*copy);
            ASSERT_EQ(colours.size(), 4u);
            for (int patch = 0; patch < 4; ++patch) {
                EXPECT_LE(Distance(colours[patch], expected[patch]), 6) << "patch " << patch;
            }
        }
        // The plain conversion shows other colours: the profile made the difference.
        const auto plainColours = PatchColours(plain.thumb);
        ASSERT_EQ(plainColours.size(), 4u);
        EXPECT_GT(Distance(plainColours[3], expected[3]), 20);

        // A profile that cannot be used leaves the plain conversion, byte for byte.
        for (const std::string& unusable : {cmykProfile.substr(0, cmykProfile.size() - 1000),
                                            test::InstalledProfile("colord/AdobeRGB1998.icc")}) {
            const Copies ignored =
                RunOnePhoto(test::MakeJpeg(InkPatches(kind.ycck, kind.adobe, unusable)));
            EXPECT_TRUE(ignored.thumb == plain.thumb);
            EXPECT_TRUE(ignored.body == plain.body);
        }
    }
}

}  // namespace
}  // namespace zenfo
