// The words in which a run's progress and end are shown: the same in the window and on
// zenfo-make's error stream.
#pragma once

#include <string>

namespace zenfo {

// The closing text of a finished run. It begins with an ASCII space on purpose: the space sets
// it off from the label's edge in the window.
inline constexpr char kRunFinishedText[] = " サムネイルの作成が終了しました。";

// The progress text of the photo named name while it is worked on.
inline std::string ProgressText(const std::string& name) {
    return name + "を処理しています";
}

}  // namespace zenfo
