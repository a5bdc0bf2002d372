// A marker-level reading of JPEG files, for tests that check or rework a file's markers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zenfo::test {

// One marker of a JPEG file; Payload is what follows the length field (empty for SOI/EOI).
struct Marker {
    int Code = 0;
    std::string Payload;
    std::size_t Offset = 0;  // of its 0xFF byte
};

// The markers of a JPEG file in order, skipping entropy-coded data; nullopt when the file does
// not parse (missing SOI, a bad length, bytes after EOI or no EOI).
std::optional<std::vector<Marker>> ParseMarkers(const std::string& jpeg);

// The jpeg file (a progressive one, whose last scan refines bits already sent) with its last
// scan repeated until it has scans scans in all: what a scan bomb looks like. Its pixels stay
// those of the file; only the time to read it grows with the scans.
std::string WithScansRepeated(const std::string& jpeg, int scans);

}  // namespace zenfo::test
