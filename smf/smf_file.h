#pragma once

#include <memory>
#include <type_traits>

// After the standard headers: smf.h includes GLib inside extern "C", and GLib's headers include
// <type_traits> when compiled as C++, which must not be read for the first time there.
#include <smf.h>

namespace tonmiro::smf {

// Deletes a libsmf file and its tracks and events in time in step with the number of events.
// libsmf deletes a track's events one by one, each time searching the whole track for the event
// and numbering the rest anew: time that grows with the square of the events (8 s for 130,000).
// The events are detached from their track first (an event without a track is deleted on its
// own). Any thread, for a file no other thread uses.
void deleteFile(smf_t* file);

struct FileDeleter {
    void operator()(smf_t* file) const { deleteFile(file); }
};

// A libsmf file, loaded or built, deleted as above.
using File = std::unique_ptr<smf_t, FileDeleter>;

} // namespace tonmiro::smf
