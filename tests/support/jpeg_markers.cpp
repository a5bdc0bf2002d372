/*
 * Walks a JPEG byte string marker by marker and, from that walk, builds a copy whose last scan is
 * repeated. ParseMarkers checks for SOI and reads each segment's big-endian length. It records the
 * code, payload and offset of each marker and skips the entropy-coded data after each SOS. It
 * succeeds only when EOI is the file's last two bytes. WithScansRepeated relies on that result:
 * the offsets of the last SOS and the final EOI bound the bytes it copies again in front of EOI.
 */
#include "support/jpeg_markers.h"

#include <stdexcept>

namespace zenfo::test {

std::optional<std::vector<Marker>> ParseMarkers(const std::string& jpeg) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    std::vector<Marker> markers;
    // SOI has no length field, so it is recorded by hand at offset 0; at least 4 bytes are needed
    // for SOI plus one more marker.
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
    markers.push_back({0xD8, "", 0});
    std::size_t pos = 2;
    while (pos + 1 < jpeg.size()) {
        if (byte(pos) != 0xFF) return std::nullopt;
        const int code = byte(pos + 1);
        if (code == 0xD9) {
            markers.push_back({code, "", pos});
            // Bytes after EOI fail the whole parse, so for any successful result markers->back()
            // is the EOI.
            if (pos + 2 != jpeg.size()) return std::nullopt;
            return markers;
        }
        if (pos + 4 > jpeg.size()) return std::nullopt;
        // The length counts its own two bytes but not the 0xFF and the code: FF E0 00 10 gives
        // length 16, a 14-byte payload at pos+4 and the next marker at pos+18.
        const std::size_t length = std::size_t{byte(pos + 2)} << 8 | byte(pos + 3);
        if (length < 2 || pos + 2 + length > jpeg.size()) return std::nullopt;
        markers.push_back({code, jpeg.substr(pos + 4, length - 2), pos});
        pos += 2 + length;
        // After SOS, pos stops at the 0xFF of the next real marker; FF 00 and FF D0 to FF D7
        // inside the data are stepped over.
        if (code == 0xDA) {
            // Entropy-coded data end at the first marker that is neither a stuffed 0 nor RSTn.
            while (pos + 1 < jpeg.size() && !(byte(pos) == 0xFF && byte(pos + 1) != 0 &&
                                              (byte(pos + 1) < 0xD0 || byte(pos + 1) > 0xD7))) {
                ++pos;
            }
        }
    }
    // Running out of bytes before an EOI counts as not a JPEG.
    return std::nullopt;
}

std::string WithScansRepeated(const std::string& jpeg, int scans) {
    const auto markers = ParseMarkers(jpeg);
    if (!markers) throw std::invalid_argument("WithScansRepeated: not a JPEG file");
    std::size_t lastScan = 0;
    int count = 0;
    for (const Marker& m : *markers) {
        if (m.Code == 0xDA) {
            lastScan = m.Offset;
            ++count;
        }
    }
    const std::size_t end = markers->back().Offset;  // the end-of-image marker
    // With scans equal to count the file comes back unchanged.
    if (count == 0 || count > scans) {
        throw std::invalid_argument("WithScansRepeated: too many scans already");
    }
    // The repeated part runs from the last SOS up to EOI and holds both the header and the data: 3
    // scans with scans = 5 appends it twice before EOI.
    const std::string scan = jpeg.substr(lastScan, end - lastScan);
    std::string out = jpeg.substr(0, end);
    out.reserve(jpeg.size() + scan.size() * static_cast<std::size_t>(scans - count));
    for (int i = count; i < scans; ++i) out += scan;
    return out + jpeg.substr(end);
}

}  // namespace zenfo::test
