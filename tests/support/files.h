// Whole-file access for tests: a file's bytes, a folder's files, whether a name leads anywhere.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zenfo::test {

// The bytes of the file at path; throws when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// Writes bytes to path, replacing what was there; throws when it cannot be written.
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Whether path names something, following symbolic links (a dangling link does not exist).
bool Exists(const std::string& path);

// The names of the entries of folder (dot files included), sorted by their bytes.
std::vector<std::string> NamesIn(const std::string& folder);

// Name -> bytes of every entry of folder; a symbolic link is listed as "(link)".
std::map<std::string, std::string> FilesOf(const std::string& folder);

inline std::vector<std::uint8_t> AsBytes(const std::string& s) {
    return {s.begin(), s.end()};
}
inline std::string AsString(const std::vector<std::uint8_t>& v) {
    return {v.begin(), v.end()};
}

}  // namespace zenfo::test
