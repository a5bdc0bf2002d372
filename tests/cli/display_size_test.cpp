// The display width zenfo-make lays the index out for: asked of a virtual X display of a known
// size, with and without a primary monitor, and of no display at all.
#include "cli/display_size.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "cli/zenfo_make.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/jpeg_maker.h"
#include "support/temp_dir.h"

namespace zenfo {
namespace {

// An Xvfb server of its own on a free display number (Xvfb picks it and writes it to a pipe),
// killed when the object goes. It keeps its state when its last client leaves (-noreset).
class VirtualDisplay {
  public:
    explicit VirtualDisplay(const std::string& screen) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const int quiet = ::open("/dev/null", O_WRONLY);  // its start-up chatter
            if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                     "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        ::close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", or empty when Xvfb did not start.
    const std::string& Name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// Sets up a RandR monitor named name on display, as a desktop's display settings do. The request
// is put together here: libxcb's own SetMonitor mis-sizes it, and the server drops the connection.
void AddMonitor(const std::string& display, const char* name, int x, int width, int height,
                bool primary) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_randr_query_version_reply_t* version =
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr);
    ASSERT_NE(version, nullptr);
    std::free(version);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_randr_monitor_info_t monitor{};
    monitor.name = atom->atom;
    monitor.primary = primary;
    monitor.x = static_cast<int16_t>(x);
    monitor.width = static_cast<uint16_t>(width);
    monitor.height = static_cast<uint16_t>(height);
    monitor.width_in_millimeters = static_cast<uint32_t>(width / 4);
    monitor.height_in_millimeters = static_cast<uint32_t>(height / 4);
    std::free(atom);
    xcb_randr_set_monitor_request_t request{};
    request.window = root;
    static const xcb_protocol_request_t kSetMonitor = {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    iovec parts[4];  // xcb_send_request wants two parts of its own before the given ones
    parts[2] = {&request, sizeof request};
    parts[3] = {&monitor, sizeof monitor};
    const xcb_void_cookie_t cookie = {
        xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &kSetMonitor)};
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    EXPECT_EQ(error, nullptr) << "RandR SetMonitor failed";
    EXPECT_FALSE(xcb_connection_has_error(c));
    std::free(error);
    xcb_disconnect(c);
}

TEST(DisplaySize, WithoutADisplayIs1024By768) {
    // Unset, empty, a display no server holds, a name that is no display.
    for (const char* display :
         {static_cast<const char*>(nullptr), "", ":9999", "not a display name"}) {
        SCOPED_TRACE(display ? display : "(unset)");
        const DisplaySize size = PrimaryDisplaySize(display);
        EXPECT_EQ(size.Width, 1024);
        EXPECT_EQ(size.Height, 768);
    }
}

TEST(DisplaySize, IsThePrimaryMonitorOfAVirtualDisplay) {
    VirtualDisplay x("1600x1200x24");
    ASSERT_FALSE(x.Name().empty()) << "Xvfb did not start";

    DisplaySize whole = PrimaryDisplaySize(x.Name().c_str());
    EXPECT_EQ(whole.Width, 1600);
    EXPECT_EQ(whole.Height, 1200);

    // Two monitors side by side on the one X screen; the right one is primary.
    AddMonitor(x.Name(), "LEFT", 0, 1000, 1200, false);
    AddMonitor(x.Name(), "RIGHT", 1000, 600, 900, true);
    DisplaySize primary = PrimaryDisplaySize(x.Name().c_str());
    EXPECT_EQ(primary.Width, 600);
    EXPECT_EQ(primary.Height, 900);
}

// Cells in the first row of the index zenfo-make writes for twelve photos with DISPLAY set to
// display (null: unset), or a description of what went wrong.
std::string FirstRowCells(const char* display) {
    test::TempDir dir;
    for (int k = 0; k < 12; ++k) {
        test::WriteFileBytes(dir.File("p" + std::to_string(k + 10) + ".jpg"),
                             test::PhotoBytes(8, 8));
    }
    const test::ChildOutcome outcome = test::RunInChild([&] {
        if (display) {
            ::setenv("DISPLAY", display, 1);
        } else {
            ::unsetenv("DISPLAY");
        }
        std::ostringstream out, err;
        const int status = RunZenfoMake({"--quiet", dir.Path()}, out, err);
        if (status != 0) return "status " + std::to_string(status) + ": " + err.str();
        const std::string index = test::ReadFileBytes(dir.File("index.html"));
        const std::string row = index.substr(0, index.find("</tr>"));
        std::size_t cells = 0;
        for (std::size_t at = row.find("<td "); at != std::string::npos;
             at = row.find("<td ", at + 1))
            ++cells;
        return std::to_string(cells);
    });
    return outcome.Output;
}

TEST(DisplaySize, LaysOutZenfoMakesIndex) {
    VirtualDisplay x("1600x1200x24");
    ASSERT_FALSE(x.Name().empty()) << "Xvfb did not start";
    // 128-pixel thumbnails take 140 pixels each.
    EXPECT_EQ(FirstRowCells(x.Name().c_str()), "11");
    EXPECT_EQ(FirstRowCells(nullptr), "7");
}

}  // namespace
}  // namespace zenfo
