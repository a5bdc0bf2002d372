// Prints AlbumSettings field by field in test failures, so that a whole-value comparison shows
// which field differs.
#pragma once

#include <ostream>

#include "album/settings.h"

namespace zenfo {

inline void PrintTo(const AlbumSettings& s, std::ostream* os) {
    *os << "{Title \"" << s.Title << "\", DescriptionLines [";
    for (std::size_t i = 0; i < s.DescriptionLines.size(); ++i) {
        *os << (i ? ", " : "") << '"' << s.DescriptionLines[i] << '"';
    }
    *os << "], NamePrefix \"" << s.NamePrefix << "\", ThumbSize " << static_cast<int>(s.ThumbSize)
        << ", BodySize " << static_cast<int>(s.BodySize) << ", ThumbDepth "
        << static_cast<int>(s.ThumbDepth) << ", BodyDepth " << static_cast<int>(s.BodyDepth)
        << ", ShowNames " << s.ShowNames << ", LinkTarget " << static_cast<int>(s.LinkTarget)
        << ", AfterRun " << static_cast<int>(s.AfterRun) << ", ScreenWidth " << s.ScreenWidth
        << "}";
}

}  // namespace zenfo
