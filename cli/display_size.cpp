/*
 * Finds the pixel size of the X display's primary monitor over XCB. PrimaryDisplaySize connects
 * and picks the screen named in the display string. It then asks RandR for version 1.5 and tries
 * three sources in turn: monitors (1.5), then the CRTC of the primary output or of any active
 * output (1.2 and up), then the root screen's own size. Each helper writes into size only when it
 * succeeds, so an unreachable or unusable display leaves the 1024 x 768 defaults. Replies and the
 * connection sit in unique_ptrs, so each early return frees them.
 */
#include "cli/display_size.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace zenfo {

namespace {

// XCB hands replies over as malloc'd blocks.
struct FreeDeleter {
    // Each reply from XCB is one malloc'd block, so std::free releases it whole.
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// Zero rejects monitors and CRTCs that are set up but not showing anything.
bool Usable(int width, int height) {
    return width > 0 && height > 0;
}

// RandR 1.5 monitors: the primary one, else the first. Monitors are what desktops arrange
// windows on; a monitor may also be set up without an output of its own.
bool FromMonitors(xcb_connection_t* c, xcb_window_t root, DisplaySize& size) {
    // The 1 asks only for active monitors.
    Reply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (!monitors) return false;
    const xcb_randr_monitor_info_t* chosen = nullptr;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        if (!Usable(it.data->width, it.data->height)) continue;
        // The first usable monitor is kept unless a later one is primary; once a primary is
        // chosen, no other replaces it.
        if (!chosen || (it.data->primary && !chosen->primary)) chosen = it.data;
    }
    if (!chosen) return false;
    size.Width = chosen->width;
    size.Height = chosen->height;
    return true;
}

bool FromCrtc(xcb_connection_t* c, xcb_randr_crtc_t crtc, xcb_timestamp_t time, DisplaySize& size) {
    // An output without a CRTC is not driven and has no size to read.
    if (crtc == XCB_NONE) return false;
    Reply<xcb_randr_get_crtc_info_reply_t> info(
        xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtc, time), nullptr));
    if (!info || !Usable(info->width, info->height)) return false;
    size.Width = info->width;
    size.Height = info->height;
    return true;
}

// RandR 1.2 and 1.3: the CRTC of the primary output (1.3), else the first active CRTC.
bool FromOutputs(xcb_connection_t* c, xcb_window_t root, bool askPrimary, DisplaySize& size) {
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, root), nullptr));
    if (!resources) return false;
    // Asking about outputs and CRTCs at the configuration's timestamp keeps the answers consistent
    // with the resources just read.
    const xcb_timestamp_t time = resources->config_timestamp;
    if (askPrimary) {
        Reply<xcb_randr_get_output_primary_reply_t> primary(
            xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
        if (primary && primary->output != XCB_NONE) {
            Reply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
                c, xcb_randr_get_output_info(c, primary->output, time), nullptr));
            // If the primary output's CRTC is off or unusable, the search falls through to the
            // first usable CRTC.
            if (output && FromCrtc(c, output->crtc, time, size)) return true;
        }
    }
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        if (FromCrtc(c, crtcs[i], time, size)) return true;
    }
    return false;
}

}  // namespace

DisplaySize PrimaryDisplaySize(const char* display) {
    DisplaySize size;
    // Without a display name there is nothing to connect to, so the defaults come back.
    if (!display || !*display) return size;
    int screenNumber = 0;
    // xcb_connect returns a connection object even when it fails, which is why the error is
    // checked next and the closer still runs.
    std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(
        xcb_connect(display, &screenNumber));
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c)) return size;

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // screenNumber comes from the display string, so ":0.1" gives 1 and skips one root.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return size;
    const xcb_screen_t* screen = screens.data;

    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        Reply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        if (version && version->major_version == 1) {
            const unsigned minor = version->minor_version;
            if (minor >= 5 && FromMonitors(c, screen->root, size)) return size;
            // GetOutputPrimary needs RandR 1.3, so with only 1.2 the search goes straight to the
            // CRTCs.
            if (minor >= 2 && FromOutputs(c, screen->root, minor >= 3, size)) return size;
        }
    }
    // Without RandR, or when RandR finds nothing usable, the whole X screen is the last source.
    if (Usable(screen->width_in_pixels, screen->height_in_pixels)) {
        size.Width = screen->width_in_pixels;
        size.Height = screen->height_in_pixels;
    }
    return size;
}

}  // namespace zenfo
