#pragma once

// The usage text of the dialog, one line per entry without its line break, ending with a null
// entry. Each line is shown followed by CR LF.
extern const char* const kUsageLines[];
