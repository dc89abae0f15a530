// Saving the volume, which paints the save bar: apart from the rest of the
// volume's module, so that the tools, which read the volume and never save
// it this way, link no framebuffer.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/volume.h"
#include "frame/framebuffer.h"
#include "frame/replacement.h"
#include "frame/save_handover.h"
#include "frame/slots.h"

// `what` null: the one who refused the save has said why.
static void report_failed_save(const char *what, const char *path, int error)
{
    if (what) {
        fprintf(stderr, "Couldn't %s %s: %s\n", what, path, strerror(error));
        fflush(stderr);
    }
    // A save bar left by an earlier save must not vouch for this one.
    fill_region(save_bar_region, strip_color);
}

bool save_volume(const char *path)
{
    std::string temporary, target;
    int slot;
    int error = open_replacement(path, &slot, &temporary, &target);
    if (error) {
        report_failed_save("create", path, error);
        return false;
    }
    error = slot_write_all(slot, volume, half_volume);
    if (!error) error = slot_write_all(slot, volume + half_volume, half_volume);
    error = close_replacement(slot, error, temporary);
    if (!error) error = install_replacement(temporary, target);
    if (error) {
        report_failed_save("write", path, error);
        return false;
    }
    error = hand_over_save();
    if (error) {
        report_failed_save(error == save_refused ? nullptr : "hand over", path, error);
        return false;
    }
    fill_region(save_bar_region, save_bar_color);
    return true;
}
