// Colour profiles over Little CMS 2. Nothing here throws: a profile that cannot be used is simply
// not used (Little CMS's default error handler prints nothing).
#include "album/picture/colour_profile.h"

#include <lcms2.h>

#include <new>

namespace zenfo::detail {

int LittleCmsVersion() noexcept {
    return cmsGetEncodedCMMversion();
}

namespace {

// The bytes of an ICC profile header; a profile is never shorter.
constexpr std::size_t kHeaderBytes = 128;

// Closes a profile handle when it goes.
struct ProfileHandle {
    cmsHPROFILE handle = nullptr;
    ~ProfileHandle() {
        if (handle != nullptr) cmsCloseProfile(handle);
    }
};

// The length a profile's header gives (its first four bytes, big-endian).
std::size_t DeclaredLength(const std::uint8_t* profile) {
    return std::size_t{profile[0]} << 24 | std::size_t{profile[1]} << 16 |
           std::size_t{profile[2]} << 8 | std::size_t{profile[3]};
}

// A conversion from profile (samples of space, 8 bits each, inverted when asked) to sRGB, or
// nullptr. Optimised conversions precompute a table for the pixels to come; a conversion built
// only to see that one can be built is not optimised.
cmsHTRANSFORM BuildToSrgb(const std::uint8_t* profile, std::size_t size, ProfileSpace space,
                          bool inverted, bool optimised) {
    if (profile == nullptr || size < kHeaderBytes) return nullptr;
    // Little CMS reads a profile whose header claims more than there is as far as it goes; such
    // a profile was cut short. A few bytes after its end (padding) do no harm.
    const std::size_t declared = DeclaredLength(profile);
    if (declared < kHeaderBytes || declared > size) return nullptr;
    ProfileHandle source{cmsOpenProfileFromMem(profile, static_cast<cmsUInt32Number>(declared))};
    if (source.handle == nullptr) return nullptr;
    const cmsColorSpaceSignature wanted =
        space == ProfileSpace::Rgb ? cmsSigRgbData : cmsSigCmykData;
    if (cmsGetColorSpace(source.handle) != wanted) return nullptr;
    const cmsProfileClassSignature kind = cmsGetDeviceClass(source.handle);
    if (kind == cmsSigLinkClass || kind == cmsSigAbstractClass || kind == cmsSigNamedColorClass) {
        return nullptr;
    }
    ProfileHandle srgb{cmsCreate_sRGBProfile()};
    if (srgb.handle == nullptr) return nullptr;
    const cmsUInt32Number input = space == ProfileSpace::Rgb ? TYPE_RGB_8
                                  : inverted                 ? TYPE_CMYK_8_REV
                                                             : TYPE_CMYK_8;
    const cmsUInt32Number flags = optimised ? 0 : cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE;
    return cmsCreateTransform(source.handle, input, srgb.handle, TYPE_RGB_8,
                              INTENT_RELATIVE_COLORIMETRIC, flags);
}

}  // namespace

bool UsableProfile(const std::uint8_t* profile, std::size_t size, ProfileSpace space) noexcept {
    cmsHTRANSFORM transform = BuildToSrgb(profile, size, space, false, false);
    if (transform == nullptr) return false;
    cmsDeleteTransform(transform);
    return true;
}

std::unique_ptr<CmykToSrgb> CmykToSrgb::Create(const std::uint8_t* profile, std::size_t size,
                                               bool inverted) noexcept {
    cmsHTRANSFORM transform = BuildToSrgb(profile, size, ProfileSpace::Cmyk, inverted, true);
    if (transform == nullptr) return nullptr;
    std::unique_ptr<CmykToSrgb> conversion(new (std::nothrow) CmykToSrgb(transform));
    if (!conversion) cmsDeleteTransform(transform);
    return conversion;
}

CmykToSrgb::~CmykToSrgb() {
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

void CmykToSrgb::Convert(const std::uint8_t* cmyk, std::uint8_t* rgb,
                         std::size_t count) const noexcept {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), cmyk, rgb,
                   static_cast<cmsUInt32Number>(count));
}

}  // namespace zenfo::detail
