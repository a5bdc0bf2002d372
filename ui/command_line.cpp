/*
 * Reads the window program's arguments, gives its help texts, and turns a named start folder or
 * photo into an absolute path. ParseWindowArguments only records the first path as given;
 * StartPath resolves it against CurrentFolder and adds a trailing "/" to a folder, so that the
 * folder of the result is the named folder itself.
 */
#include "ui/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace zenfo::ui {

WindowCommandLine ParseWindowArguments(const std::vector<std::string>& args) {
    WindowCommandLine line;
    bool options = true;
    for (const std::string& arg : args) {
        // After "--", every argument is a path, so "-x" then becomes Start instead of an error.
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help")) {
            line.Help = true;
        } else if (options && arg == "--version") {
            line.Version = true;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            if (line.Error.empty()) line.Error = arg;
        } else if (line.Start.empty()) {
            line.Start = arg;
        }
    }
    return line;
}

std::string WindowUsage(MessageLanguage language) {
    if (language == MessageLanguage::Japanese) {
        return "使い方: zenfo [オプション] [フォルダ|写真]\n"
               "  写真のフォルダから HTML の写真アルバムを作るウィンドウを開きます。\n"
               "  フォルダ|写真    このフォルダ (写真ならその写真のフォルダ) "
               "を選んだ状態で開きます。\n"
               "                   "
               "ダイアログで選んだときと同じく「サムネイル作成」ボタンが出ます。\n"
               "                   いくつも渡したときは最初の一つだけを使います。\n"
               "                   渡さないときは今いるフォルダで開きます。\n"
               "  -h, --help       この説明を表示します\n"
               "  --version        バージョンを表示します\n";
    }
    return "Usage: zenfo [options] [FOLDER|PHOTO]\n"
           "  Opens the window that makes an HTML photo album of a folder of JPEG photos.\n"
           "  FOLDER|PHOTO     start with this folder (a photo: its folder) chosen, as if picked\n"
           "                   in the folder dialog: the create button shows, and the dialog\n"
           "                   opens there. When several are given, only the first counts.\n"
           "                   Without one, the window starts on the current folder.\n"
           "  -h, --help       this help\n"
           "  --version        the version\n";
}

std::string WindowUsageHint(MessageLanguage language) {
    return UsageHint("zenfo", language);
}

std::string CurrentFolder() {
    // getcwd allocates the buffer here, so it is released with free when cwd goes.
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), std::free);
    std::string folder;
    if (cwd) {
        folder = cwd.get();
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        folder = home;
    } else {
        folder = "/";
    }
    // folder is never empty here, so back() always has a character to read.
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string StartPath(const std::string& given) {
    // An empty or relative path is joined to the current folder: "pics" run from /home/u gives
    // "/home/u/pics".
    std::string path = given.empty() || given[0] != '/' ? CurrentFolder() + given : given;
    struct stat st;
    // Only an existing folder gets the slash; a photo or a missing path stays as given.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && path.back() != '/') path += '/';
    return path;
}

}  // namespace zenfo::ui
