// Standard output made ready for the check listing: the bytes go out exactly as written,
// and a write to a pipe whose reader has gone fails with an error the listing can report
// instead of ending the process unseen.
#pragma once

void prepare_listing_output();
