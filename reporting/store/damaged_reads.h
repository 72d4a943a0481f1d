// The word a report's read gives when a statistics file it reads is damaged.
#pragma once

namespace rptstore {

class stats_txlog_reader;

// After a read of the whole file by `reader` that answered `read`: when the read met damage, says
// once per file while the process runs, in the reporting service's log and on standard output,
// which byte ranges of the file the reports leave out (those it read on after, and the one from
// which on it could not read on). The unfinished last
// record of a file its writer never closed is no damage (it may still be written, or its writer
// died). Any thread.
void note_damaged_read(const stats_txlog_reader& reader, bool read);

}  // namespace rptstore
