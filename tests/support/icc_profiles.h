// ICC profiles for tagged test photos: Debian's (colord-data, libgs-common), one made here that
// needs several markers, and the profile a JPEG file carries.
#pragma once

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/jpeg_markers.h"

namespace zenfo::test {

// A profile installed by the test packages, e.g. "colord/SwappedRedAndGreen.icc".
inline std::string InstalledProfile(const std::string& name) {
    return ReadFileBytes("/usr/share/color/icc/" + name);
}

// An RGB profile whose red and green primaries are sRGB's green and red, so that a browser shows
// a red sample as green: a dropped profile is plain to see. Its tone curves are tables of many
// entries, which make it span three APP2 markers (about 180 KB).
inline std::string LargeSwappedProfile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.3000, 0.6000, 1.0},   // red, at sRGB's green
                                    {0.6400, 0.3300, 1.0},   // green, at sRGB's red
                                    {0.1500, 0.0600, 1.0}};  // blue
    constexpr int kEntries = 30000;
    std::vector<cmsToneCurve*> curves;
    for (int c = 0; c < 3; ++c) {
        // Three slightly different gammas, so that no two curves are shared in the file.
        std::vector<cmsUInt16Number> table(kEntries);
        for (int i = 0; i < kEntries; ++i) {
            const double v = std::pow(i / double(kEntries - 1), 2.2 + 0.001 * c);
            table[i] = static_cast<cmsUInt16Number>(std::lround(v * 65535.0));
        }
        curves.push_back(cmsBuildTabulatedToneCurve16(nullptr, kEntries, table.data()));
    }
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves.data());
    for (cmsToneCurve* curve : curves) cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    std::string bytes;
    if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    if (profile != nullptr) cmsCloseProfile(profile);
    if (bytes.size() <= 2 * 65519) throw std::runtime_error("LargeSwappedProfile: too small");
    return bytes;
}

// The ICC profile a JPEG file carries in its APP2 markers, joined in their sequence order; empty
// when it carries none. Throws when the markers do not make one profile.
inline std::string CarriedProfile(const std::string& jpeg) {
    const auto markers = ParseMarkers(jpeg);
    if (!markers) throw std::runtime_error("CarriedProfile: the file does not parse");
    const std::string tag("ICC_PROFILE\0", 12);
    std::map<int, std::string> parts;
    int count = 0;
    for (const Marker& m : *markers) {
        if (m.Code != 0xE2 || m.Payload.compare(0, tag.size(), tag) != 0) continue;
        const int number = static_cast<unsigned char>(m.Payload[12]);
        count = static_cast<unsigned char>(m.Payload[13]);
        if (!parts.emplace(number, m.Payload.substr(14)).second) {
            throw std::runtime_error("CarriedProfile: a marker numbered twice");
        }
    }
    if (static_cast<int>(parts.size()) != count) {
        throw std::runtime_error("CarriedProfile: markers missing");
    }
    std::string profile;
    for (const auto& [number, part] : parts) profile += part;
    return profile;
}

// The file without its APP2 markers.
inline std::string WithoutApp2(const std::string& jpeg) {
    const auto markers = ParseMarkers(jpeg);
    if (!markers) throw std::runtime_error("WithoutApp2: the file does not parse");
    std::string out = jpeg;
    for (auto it = markers->rbegin(); it != markers->rend(); ++it) {
        if (it->Code == 0xE2) out.erase(it->Offset, 4 + it->Payload.size());
    }
    return out;
}

}  // namespace zenfo::test
