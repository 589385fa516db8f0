/*
 * Frees a libsmf file by first emptying each track's event array, then deleting the collected
 * events, and only then the file itself.
 */
#include "smf/smf_file.h"

#include <vector>

namespace tonmiro::smf {

void deleteFile(smf_t* file) {
    if (file == nullptr) {
        return;
    }
    for (int t = 1; t <= file->number_of_tracks; ++t) {
        smf_track_t* track = smf_get_track_by_number(file, t);
        // Pointers are gathered before the array is emptied, since emptying drops them from the
        // track.
        std::vector<smf_event_t*> events;
        events.reserve(static_cast<std::size_t>(track->events_array->len));
        for (guint i = 0; i < track->events_array->len; ++i) {
            auto* event = static_cast<smf_event_t*>(g_ptr_array_index(track->events_array, i));
            event->track = nullptr;
            events.push_back(event);
        }
        g_ptr_array_set_size(track->events_array, 0);
        track->number_of_events = 0;
        for (smf_event_t* event : events) {
            smf_event_delete(event);
        }
    }
    smf_delete(file);
}

} // namespace tonmiro::smf
