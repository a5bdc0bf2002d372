// A temporary folder for a test, removed with everything in it.
#pragma once

#include <string>

namespace zenfo::test {

// A fresh folder under $TMPDIR (or /tmp); removed with its contents on destruction, folders the
// test made read-only included.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, ending with "/".
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + name; }

  private:
    std::string path_;
};

}  // namespace zenfo::test
