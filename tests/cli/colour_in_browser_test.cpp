// Tagged photos and their copies as a real headless Chromium shows them: every copy shows the
// colours of its photo, whatever profile the photo carries and however many markers it spans.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/zenfo_make.h"
#include "support/files.h"
#include "support/headless_chromium.h"
#include "support/icc_profiles.h"
#include "support/jpeg_maker.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

using test::TempDir;

// Four flat patches, one per quadrant, of samples that show well apart.
test::JpegRecipe Patches(int components, const std::string& profile) {
    static const std::uint8_t kRgb[4][3] = {
        {220, 40, 30}, {40, 200, 60}, {30, 60, 210}, {230, 180, 150}};
    static const std::uint8_t kInk[4][4] = {
        {10, 220, 200, 0}, {200, 20, 180, 10}, {190, 120, 0, 20}, {60, 60, 60, 140}};
    test::JpegRecipe recipe;
    recipe.Width = 256;
    recipe.Height = 192;
    recipe.Components = components == 5 ? 4 : components;
    recipe.Ycck = components == 5;
    recipe.IccProfile = profile;
    recipe.Pixel = [components](int x, int y, std::uint8_t* s) {
        const int patch = (y >= 96) * 2 + (x >= 128);
        if (components == 3) {
            for (int c = 0; c < 3; ++c) s[c] = kRgb[patch][c];
        } else {
            // Stored inverted, as with an Adobe marker.
            for (int c = 0; c < 4; ++c) s[c] = 255 - kInk[patch][c];
        }
    };
    return recipe;
}

// For every image of the page: the colour it shows at the centre of each quadrant, drawn at its
// own size into a canvas (which holds sRGB).
const char* const kPatchColours =
    "colours: Array.from(document.images).map(img => {"
    "  const c = document.createElement('canvas');"
    "  c.width = img.naturalWidth; c.height = img.naturalHeight;"
    "  const g = c.getContext('2d'); g.drawImage(img, 0, 0);"
    "  return [[1, 1], [3, 1], [1, 3], [3, 3]].map(([fx, fy]) => Array.from(g.getImageData("
    "    Math.floor(img.naturalWidth * fx / 4), Math.floor(img.naturalHeight * fy / 4), 1, 1)"
    "    .data.slice(0, 3)));"
    "})";

int Distance(const nlohmann::json& a, const nlohmann::json& b) {
    int most = 0;
    for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(a[c].get<int>() - b[c].get<int>()));
    return most;
}

TEST(ColourInBrowser, CopiesShowTheColoursOfTheirTaggedPhoto) {
    struct Case {
        const char* name;
        int components;  // 3 RGB, 4 CMYK, 5 YCCK
        std::string profile;
    };
    const std::vector<Case> cases = {
        {"swapped", 3, test::InstalledProfile("colord/SwappedRedAndGreen.icc")},
        {"swapped-large", 3, test::LargeSwappedProfile()},
        {"adobe-rgb", 3, test::InstalledProfile("colord/AdobeRGB1998.icc")},
        {"wide-gamut", 3, test::InstalledProfile("colord/WideGamutRGB.icc")},
        {"cmyk", 4, test::InstalledProfile("ghostscript/default_cmyk.icc")},
        {"ycck", 5, test::InstalledProfile("ghostscript/default_cmyk.icc")},
    };
    TempDir root;
    TempDir profiles;
    std::string page = "<!DOCTYPE html><html><body>";
    for (const Case& c : cases) {
        const std::string folder = root.Path() + c.name + "/";
        std::filesystem::create_directory(folder);
        test::WriteFileBytes(folder + "photo.jpg",
                             test::MakeJpeg(Patches(c.components, c.profile)));
        std::ostringstream out, err;
        ASSERT_EQ(RunZenfoMake({"--quiet", "--link", "created", folder}, out, err), 0)
            << c.name << ": " << err.str();
        for (const char* file : {"photo.jpg", "zenfo-s-photo0000.jpg", "zenfo-photo0000.jpg"}) {
            page += "<img src=\"" + std::string(c.name) + "/" + file + "\">";
        }
    }
    page += "</body></html>";
    test::WriteFileBytes(root.File("compare.html"), page);

    test::HeadlessChromium browser(profiles.Path());
    const nlohmann::json shown = browser.Load(root.File("compare.html"), kPatchColours);
    ASSERT_EQ(shown["colours"].size(), 3 * cases.size());
    // The browser shows photos through their profiles: the red samples of the swapped photo
    // show green. Without that this test could not see a dropped profile.
    const nlohmann::json& swappedRed = shown["colours"][0][0];
    ASSERT_GT(swappedRed[1].get<int>(), swappedRed[0].get<int>() + 100) << swappedRed;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const nlohmann::json& photo = shown["colours"][3 * i];
        for (std::size_t copy = 1; copy <= 2; ++copy) {
            const nlohmann::json& copyColours = shown["colours"][3 * i + copy];
            for (std::size_t patch = 0; patch < 4; ++patch) {
                EXPECT_LE(Distance(copyColours[patch], photo[patch]), 8)
                    << (copy == 1 ? "thumbnail" : "enlarged copy") << ", patch " << patch << ": "
                    << copyColours[patch] << " against the photo's " << photo[patch];
            }
        }
    }
}

}  // namespace
}  // namespace zenfo
