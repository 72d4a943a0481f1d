// The word a report's read gives when a statistics file it reads is damaged.
#pragma once

namespace rptstore {

class stats_txlog_reader;

// After a read of the whole file by `reader` that answered `read`: when the read stopped at damage,
// says once per file while the process runs, in the reporting service's log and on standard
// output, that the reports leave out that file's records from the damage on. The unfinished last
// record of a file its writer never closed is no damage (it may still be written, or its writer
// died). Any thread.
void note_damaged_read(const stats_txlog_reader& reader, bool read);

}  // namespace rptstore
