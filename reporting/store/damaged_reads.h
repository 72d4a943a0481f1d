// The word a report's read gives when a statistics file it reads is damaged.
#pragma once

#include <string>

namespace rptstore {

class stats_txlog_reader;

// After a read of the whole file by `reader` that answered `read`: when the read met damage, says
// once per file while the process runs, in the reporting service's log and on standard output,
// which byte ranges of the file the reports leave out (those it read on after, and the one from
// which on it could not read on). The unfinished last
// record of a file its writer never closed is no damage (it may still be written, or its writer
// died). Any thread.
void note_damaged_read(const stats_txlog_reader& reader, bool read);
// The byte ranges the last read of `reader` left out at damage, as text ("in bytes 4096 to 8191",
// "from byte 9000 on", or both joined); empty when none (the unfinished tail of a file still
// open for writing is none). `read_on`: no range runs to the end of the file.
std::string damaged_ranges_text(const stats_txlog_reader& reader, bool* read_on = nullptr);

}  // namespace rptstore
