// ICC colour profiles of photos, over Little CMS 2 (lcms2.h stays in colour_profile.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zenfo::detail {

// The version of the Little CMS library in use (e.g. 2140 for 2.14): its conversions decide the
// pixels of converted photos.
int LittleCmsVersion() noexcept;

// The colours a photo's samples are in.
enum class ProfileSpace { Rgb, Cmyk };

// Whether profile is one whole ICC profile that Little CMS can open and convert from, describing
// a device of space: its own header gives its length as the bytes there are, it is no device
// link, abstract or named-colour profile, and a conversion from it to sRGB can be built (which
// reads every tag the conversion needs). A profile that is not usable is ignored: the photo is
// treated as having none. Never throws.
bool UsableProfile(const std::uint8_t* profile, std::size_t size, ProfileSpace space) noexcept;

// The conversion of CMYK samples through a photo's CMYK profile to sRGB, relative colorimetric:
// the rendering browsers show such a photo with (a perceptual one comes out up to 20 levels off).
class CmykToSrgb {
  public:
    // The conversion through profile, or nullptr when the profile is not usable as a CMYK
    // profile (see UsableProfile). inverted: the samples are stored inverted (0 is full ink), as
    // Adobe's applications write them. Never throws.
    static std::unique_ptr<CmykToSrgb> Create(const std::uint8_t* profile, std::size_t size,
                                              bool inverted) noexcept;
    ~CmykToSrgb();
    CmykToSrgb(const CmykToSrgb&) = delete;
    CmykToSrgb& operator=(const CmykToSrgb&) = delete;

    // Converts count pixels of 4 samples into count pixels of red, green and blue. One object
    // serves one thread at a time.
    void Convert(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t count) const noexcept;

  private:
    explicit CmykToSrgb(void* transform) : transform_(transform) {}
    void* transform_;  // cmsHTRANSFORM
};

}  // namespace zenfo::detail
